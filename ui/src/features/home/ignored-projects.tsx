import { ChevronRight, Undo2 } from "lucide-react";
import { useId, useState } from "react";
import { cn } from "../../lib/cn";
import type { Project } from "../../lib/types";
import { useT } from "../../lib/translate";
import { useUnignoreProject } from "./use-projects";

function IgnoredRow({ project }: { project: Project }) {
  const t = useT();
  const restore = useUnignoreProject();
  const restoreLabel = t("ignored.restore", "Restore");
  return (
    <li className="group flex items-center gap-3 rounded-lg px-3 py-1.5 opacity-60 hover:bg-muted/60 hover:opacity-100 focus-within:opacity-100">
      <span className="min-w-0 flex-1 truncate text-sm">
        {project.name}
        <span className="ml-2 text-xs text-muted-foreground/80">{project.path}</span>
      </span>
      <button
        type="button"
        data-no-drag
        title={restoreLabel}
        onClick={() => restore.mutate(project.path)}
        className="flex shrink-0 items-center gap-1 rounded-md px-2 py-1 text-xs text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100 hover:bg-muted hover:text-foreground focus-visible:opacity-100 focus-visible:outline-2 focus-visible:outline-primary"
      >
        <Undo2 className="size-3.5" aria-hidden="true" />
        {restoreLabel}
      </button>
    </li>
  );
}

/** The ignored projects under a collapsed toggle; nothing at all when there are none. */
export function IgnoredProjects({ projects }: { projects: Project[] }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const listId = useId();
  if (projects.length === 0) return null;

  return (
    <section className="mt-6 border-t border-border pt-3">
      <button
        type="button"
        data-no-drag
        aria-expanded={open}
        aria-controls={listId}
        onClick={() => setOpen((value) => !value)}
        className="flex items-center gap-1 rounded-md px-1 py-0.5 text-xs text-muted-foreground hover:text-foreground focus-visible:outline-2 focus-visible:outline-primary"
      >
        <ChevronRight className={cn("size-3.5 transition-transform", open && "rotate-90")} aria-hidden="true" />
        {t("ignored.heading", "Ignored projects ({count})", { count: projects.length })}
      </button>
      {open && (
        <ul id={listId} className="mt-2 flex flex-col gap-0.5">
          {projects.map((project) => (
            <IgnoredRow key={project.path} project={project} />
          ))}
        </ul>
      )}
    </section>
  );
}
