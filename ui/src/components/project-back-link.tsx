import { Link } from "@tanstack/react-router";
import { ArrowLeft } from "lucide-react";

/** The small link above a project's sub-page (an issue, the archive) back to its board. */
export function ProjectBackLink({ path, name }: { path: string; name: string }) {
  return (
    <Link
      to="/project"
      search={{ path }}
      data-no-drag
      className="mb-2 inline-flex w-fit items-center gap-1 text-xs text-muted-foreground hover:text-foreground"
    >
      <ArrowLeft className="size-3.5" aria-hidden="true" />
      {name}
    </Link>
  );
}
