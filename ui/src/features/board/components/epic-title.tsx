import type { Issue } from "../../../lib/types";
import { issueTypeOf } from "../../issues";

/** An epic's type tag ("epic" when it has none) and its title. The tag keeps the body face inside headings. */
export function EpicTitle({ epic }: { epic: Issue }) {
  const type = issueTypeOf(epic) ?? "epic";
  return (
    <>
      <span className="mr-1.5 rounded bg-card px-1 align-middle font-sans text-[10px] font-normal tracking-normal text-muted-foreground">
        {type}
      </span>
      {epic.title}
    </>
  );
}
