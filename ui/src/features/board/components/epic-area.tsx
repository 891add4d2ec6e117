import { useMemo } from "react";
import type { BoardOrder, EpicBlockerPair } from "../model";
import { childCounts, topLevelIssues } from "../page/derive";
import type { Issue } from "../../../lib/types";
import { Board } from "./board";
import type { ConfirmClose, LayoutWriter, StatusWriter } from "./use-board-drag";

export interface EpicAreaProps {
  issues: Issue[];
  blockedIds: ReadonlySet<string>;
  epicBlocking: ReadonlyMap<string, EpicBlockerPair<Issue>[]>;
  accept: (issue: Issue) => boolean;
  projectPath: string;
  onMove: StatusWriter;
  order: BoardOrder | null;
  onOrderChange: LayoutWriter;
  resetNonce: number;
  archivedCount: number;
  onArchive: (ids: string[]) => void;
  confirmClose: ConfirmClose;
}

/**
 * The board view: the main board of the top-level issues. The in-progress epics' strips and the
 * expanded epic's sub-board stack above it; until then the main board stands alone, always
 * expanded, and the status writer goes to it unchanged.
 */
export function EpicArea(props: EpicAreaProps) {
  const topLevel = useMemo(() => topLevelIssues(props.issues), [props.issues]);
  const counts = useMemo(() => childCounts(props.issues), [props.issues]);
  return (
    <div className="flex min-h-0 flex-1 flex-col pt-3">
      <Board
        issues={topLevel}
        blockedIds={props.blockedIds}
        epicBlocking={props.epicBlocking}
        accept={props.accept}
        projectPath={props.projectPath}
        onMove={props.onMove}
        order={props.order}
        onOrderChange={props.onOrderChange}
        resetNonce={props.resetNonce}
        archivedCount={props.archivedCount}
        onArchive={props.onArchive}
        childCounts={counts}
        confirmClose={props.confirmClose}
      />
    </div>
  );
}
