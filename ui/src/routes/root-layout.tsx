import { Outlet } from "@tanstack/react-router";
import { AppHeader } from "../features/header";
import { CommandPalette } from "../features/search";

export function RootLayout() {
  return (
    <div className="flex min-h-screen flex-col bg-background text-foreground">
      <AppHeader />
      <Outlet />
      <CommandPalette />
    </div>
  );
}
