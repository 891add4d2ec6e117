import { Undo2 } from "lucide-react";
import { useEpicOrder } from "../../issues";
import { useT } from "../../../lib/translate";
import type { Issue } from "../../../lib/types";
import { Board } from "./board";
import { EpicTitle } from "./epic-title";
import type { ConfirmClose, StatusWriter } from "./use-board-drag";

export interface EpicBoardProps {
  epic: Issue;
  children: Issue[];
  blockedIds: ReadonlySet<string>;
  accept: (issue: Issue) => boolean;
  projectPath: string;
  onMove: StatusWriter;
  childCounts: ReadonlyMap<string, number>;
  confirmClose: ConfirmClose;
  archivedCount: number;
  onArchive: (ids: string[]) => void;
  onExpand: () => void;
  onStopWork: () => void;
}

/** The sub-board of an expanded epic: its children, with their own layout in local storage. */
export function EpicBoard(props: EpicBoardProps) {
  const t = useT();
  const { order, commit } = useEpicOrder(props.projectPath, props.epic.id);
  const hint = t("board.epic.stopWork.hint", "Stop working — move the epic back to the top of Ready");
  return (
    <div data-epic-board={props.epic.id} className="flex min-h-0 flex-1 flex-col">
      <Board
        issues={props.children}
        blockedIds={props.blockedIds}
        accept={props.accept}
        projectPath={props.projectPath}
        onMove={props.onMove}
        order={order}
        onOrderChange={commit}
        archivedCount={props.archivedCount}
        onArchive={props.onArchive}
        onExpand={props.onExpand}
        title={<EpicTitle epic={props.epic} />}
        stripTitle={<EpicTitle epic={props.epic} />}
        childCounts={props.childCounts}
        confirmClose={props.confirmClose}
        headerActions={
          <button
            type="button"
            data-no-drag
            title={hint}
            aria-label={hint}
            className="inline-flex items-center gap-1.5 rounded-lg border border-border px-2.5 py-1.5 text-xs font-medium text-muted-foreground hover:text-foreground"
            onClick={props.onStopWork}
          >
            <Undo2 className="size-3.5" aria-hidden="true" />
            <span className="hidden md:inline">{t("board.epic.stopWork", "Stop working")}</span>
          </button>
        }
      />
    </div>
  );
}
