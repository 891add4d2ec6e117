import { Link } from "@tanstack/react-router";
import { Boxes, ChevronRight, EyeOff } from "lucide-react";
import type { Project } from "../../lib/types";
import { useT } from "../../lib/translate";
import { useIgnoreProject } from "./use-projects";

/**
 * A project as a link to its board. The ignore button lies over the card beside the link rather
 * than inside it, so pressing it never follows the link.
 */
export function ProjectCard({ project }: { project: Project }) {
  const t = useT();
  const ignore = useIgnoreProject();
  const ignoreLabel = t("project.ignore", "Ignore project");

  return (
    <div className="group relative">
      <Link
        to="/project"
        search={{ path: project.path }}
        data-no-drag
        className="flex items-center gap-3 rounded-app border border-border bg-card p-3 pr-4 text-card-foreground transition-colors hover:border-primary/40 hover:bg-accent/40 focus-visible:outline-2 focus-visible:outline-primary"
      >
        <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-accent text-primary">
          <Boxes className="size-5" aria-hidden="true" />
        </span>
        <span className="min-w-0 flex-1">
          <span className="block truncate font-medium">{project.name}</span>
          <span className="block truncate text-xs text-muted-foreground">{project.path}</span>
        </span>
        {/* Room for the ignore button that lies over the card here. */}
        <span className="size-7 shrink-0" aria-hidden="true" />
        <ChevronRight
          className="size-4 shrink-0 text-muted-foreground transition-transform group-hover:translate-x-0.5"
          aria-hidden="true"
        />
      </Link>
      <button
        type="button"
        data-no-drag
        title={ignoreLabel}
        aria-label={ignoreLabel}
        onClick={() => ignore.mutate(project.path)}
        className="absolute top-1/2 right-10 flex size-7 -translate-y-1/2 items-center justify-center rounded-md text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100 hover:bg-muted hover:text-foreground focus-visible:opacity-100 focus-visible:outline-2 focus-visible:outline-primary"
      >
        <EyeOff className="size-4" aria-hidden="true" />
      </button>
    </div>
  );
}
