import { Outlet } from "@tanstack/react-router";
import { HeaderPlaceholder } from "../components/header-placeholder";

export function RootLayout() {
  return (
    <div className="flex min-h-screen flex-col bg-background text-foreground">
      {/* The application header (search, update notice, settings menu) goes here. */}
      <HeaderPlaceholder />
      <Outlet />
      {/* The command palette is mounted here. */}
    </div>
  );
}
