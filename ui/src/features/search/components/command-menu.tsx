// The command-menu component's parts with the application's look; every other property passes
// through.
import { Command } from "cmdk";
import { Search } from "lucide-react";
import type { ComponentPropsWithoutRef } from "react";
import { cn } from "../../../lib/cn";

export function CommandRoot({ className, ...props }: ComponentPropsWithoutRef<typeof Command>) {
  return <Command {...props} className={cn("flex flex-col text-card-foreground", className)} />;
}

export function CommandInput({ className, ...props }: ComponentPropsWithoutRef<typeof Command.Input>) {
  return (
    <div className="flex items-center gap-2 border-b border-border px-3">
      <Search className="size-4 shrink-0 text-muted-foreground" aria-hidden="true" />
      <Command.Input
        {...props}
        className={cn("h-11 w-full bg-transparent text-sm outline-none placeholder:text-muted-foreground", className)}
      />
    </div>
  );
}

export function CommandList({ className, ...props }: ComponentPropsWithoutRef<typeof Command.List>) {
  return (
    <Command.List
      {...props}
      className={cn("no-scrollbar max-h-[min(24rem,60vh)] overflow-y-auto overscroll-contain p-1.5", className)}
    />
  );
}

export function CommandGroup({ className, ...props }: ComponentPropsWithoutRef<typeof Command.Group>) {
  return (
    <Command.Group
      {...props}
      className={cn(
        "[&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:pt-2 [&_[cmdk-group-heading]]:pb-1 [&_[cmdk-group-heading]]:text-[11px] [&_[cmdk-group-heading]]:font-medium [&_[cmdk-group-heading]]:text-muted-foreground",
        className,
      )}
    />
  );
}

export function CommandSeparator({ className, ...props }: ComponentPropsWithoutRef<typeof Command.Separator>) {
  return <Command.Separator {...props} className={cn("mx-1 my-1 h-px bg-border", className)} />;
}

export function CommandItem({ className, ...props }: ComponentPropsWithoutRef<typeof Command.Item>) {
  return (
    <Command.Item
      {...props}
      className={cn(
        "flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-sm select-none data-[selected=true]:bg-muted",
        className,
      )}
    />
  );
}
