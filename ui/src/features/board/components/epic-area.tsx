import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { inProgressEpics, type BoardOrder, type EpicBlockerPair } from "../../issues";
import { childCounts, topLevelIssues } from "../page/derive";
import {
  childrenByEpic,
  epicStatusEffect,
  isMainExpanded,
  isStaleExpanded,
  MAIN_BOARD,
  stopWork,
  stripEpics,
  topLevelEpicIds,
} from "../page/epics";
import { useExpandedEpic } from "../page/expanded-epic";
import { usePrefersReducedMotion } from "../../../lib/media-query";
import { useT } from "../../../lib/translate";
import type { Issue } from "../../../lib/types";
import { Board } from "./board";
import { flyCardOut } from "./card-flight";
import { EpicBoard } from "./epic-board";
import { EpicStrip } from "./epic-strip";
import { useSectionHeights } from "./use-section-heights";
import type { ConfirmClose, StatusWriter } from "./use-board-drag";

export interface EpicAreaProps {
  issues: Issue[];
  blockedIds: ReadonlySet<string>;
  epicBlocking: ReadonlyMap<string, EpicBlockerPair<Issue>[]>;
  accept: (issue: Issue) => boolean;
  projectPath: string;
  onMove: StatusWriter;
  order: BoardOrder | null;
  /** Writes the main layout; null puts back "nothing stored". */
  onOrderChange: (layout: BoardOrder | null) => Promise<unknown>;
  resetNonce: number;
  archivedCount: number;
  onArchive: (ids: string[]) => void;
  confirmClose: ConfirmClose;
}

/** A started epic's card flies up out of In Progress; tried for up to eleven frames until drawn. */
const FLIGHT_FRAMES = 11;
/** The delay between "Stop working" and its writes, while the main board opens again. */
export const STOP_WORK_DELAY_MS = 360;

function flyOutWhenDrawn(root: HTMLElement | null, epicId: string): void {
  let tries = 0;
  const attempt = () => {
    const column = root?.querySelector<HTMLElement>('[data-column="in_progress"]');
    const card = column?.querySelector<HTMLElement>(`[data-card-id="${CSS.escape(epicId)}"]`);
    if (column && card) {
      flyCardOut(card, column.getBoundingClientRect().top);
      return;
    }
    if (++tries < FLIGHT_FRAMES) requestAnimationFrame(attempt);
  };
  requestAnimationFrame(attempt);
}

const without = <K, V>(map: ReadonlyMap<K, V>, key: K): ReadonlyMap<K, V> => {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
};

/**
 * The board view: the main board of the top-level issues, with a strip above it for each epic in
 * progress. One board at a time is expanded: the main board, or an epic's sub-board (the main board
 * then folds into its own strip).
 */
export function EpicArea(props: EpicAreaProps) {
  const t = useT();
  const { projectPath, onMove, onOrderChange } = props;
  const reducedMotion = usePrefersReducedMotion();
  const topLevel = useMemo(() => topLevelIssues(props.issues), [props.issues]);
  const counts = useMemo(() => childCounts(props.issues), [props.issues]);
  const children = useMemo(() => childrenByEpic(props.issues), [props.issues]);
  const inProgress = useMemo(() => inProgressEpics(topLevel, props.order), [topLevel, props.order]);
  const epicIds = useMemo(() => topLevelEpicIds(topLevel), [topLevel]);

  const [expanded, setExpanded] = useExpandedEpic(projectPath);
  const [stopping, setStopping] = useState<ReadonlySet<string>>(() => new Set());
  const [leaving, setLeaving] = useState<ReadonlyMap<string, Issue>>(() => new Map());
  const [arriving, setArriving] = useState<string | null>(null);
  const strips = useMemo(() => stripEpics(inProgress, leaving), [inProgress, leaving]);
  const mainExpanded = isMainExpanded(expanded, strips);
  const register = useSectionHeights(mainExpanded ? MAIN_BOARD : expanded, reducedMotion);
  const mainSection = useRef<HTMLElement | null>(null);
  const registerMain = register(MAIN_BOARD);
  const mainRef = useCallback(
    (element: HTMLDivElement | null) => {
      mainSection.current = element;
      registerMain(element);
    },
    [registerMain],
  );

  useEffect(() => {
    if (isStaleExpanded(expanded, strips)) setExpanded(MAIN_BOARD);
  }, [expanded, strips, setExpanded]);

  const latest = useRef({ inProgress, epicIds, topLevel, order: props.order, reducedMotion, stopping });
  latest.current = { inProgress, epicIds, topLevel, order: props.order, reducedMotion, stopping };

  // The status writer of every board here: it sets off an epic's arrival or leaving first.
  const onEpicMove = useCallback<StatusWriter>(
    (id, status, reason) => {
      const current = latest.current;
      const working = new Set(current.inProgress.map((epic) => epic.id));
      const effect = epicStatusEffect(id, status, current.epicIds, working);
      if (effect === "arrive") {
        setArriving(id);
        setLeaving((map) => without(map, id));
        if (!current.reducedMotion) flyOutWhenDrawn(mainSection.current, id);
      } else if (effect === "leave") {
        const epic = current.inProgress.find((entry) => entry.id === id);
        if (epic) setLeaving((map) => new Map(map).set(id, epic));
      }
      return onMove(id, status, reason);
    },
    [onMove],
  );

  const onStopWork = useCallback(
    (epicId: string) => {
      const current = latest.current;
      if (current.stopping.has(epicId)) return;
      const epic = current.inProgress.find((entry) => entry.id === epicId);
      setStopping((set) => new Set(set).add(epicId));
      setExpanded(MAIN_BOARD);
      const run = () => {
        if (epic) setLeaving((map) => new Map(map).set(epicId, epic));
        const { order, topLevel: issues } = latest.current;
        void stopWork({
          stored: order,
          topLevel: issues,
          epicId,
          writeLayout: onOrderChange,
          writeStatus: (id, status) => onMove(id, status),
        }).then(() =>
          setStopping((set) => {
            const next = new Set(set);
            next.delete(epicId);
            return next;
          }),
        );
      };
      if (current.reducedMotion) run();
      else setTimeout(run, STOP_WORK_DELAY_MS);
    },
    [onMove, onOrderChange, setExpanded],
  );

  const mainBoard = (
    <Board
      issues={topLevel}
      blockedIds={props.blockedIds}
      epicBlocking={props.epicBlocking}
      accept={props.accept}
      projectPath={projectPath}
      onMove={onEpicMove}
      order={props.order}
      onOrderChange={onOrderChange}
      resetNonce={props.resetNonce}
      archivedCount={props.archivedCount}
      onArchive={props.onArchive}
      collapsed={!mainExpanded}
      onExpand={() => setExpanded(MAIN_BOARD)}
      stripTitle={t("board.main", "Board")}
      stoppingIds={stopping}
      childCounts={counts}
      confirmClose={props.confirmClose}
    />
  );

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 pt-3">
      {/* Always the same two places, so the main board keeps its state when the first strip comes. */}
      {strips.length > 0 && (
        <div
          ref={register("__epic_area__")}
          className={mainExpanded ? "flex shrink-0 flex-col gap-2" : "flex min-h-0 flex-1 flex-col gap-2"}
        >
          {strips.map((epic) => {
            const key = `${projectPath}::${epic.id}`;
            const epicChildren = children.get(epic.id) ?? [];
            if (!mainExpanded && epic.id === expanded) {
              return (
                <EpicBoard
                  key={key}
                  epic={epic}
                  children={epicChildren}
                  blockedIds={props.blockedIds}
                  accept={props.accept}
                  projectPath={projectPath}
                  onMove={onEpicMove}
                  childCounts={counts}
                  confirmClose={props.confirmClose}
                  archivedCount={props.archivedCount}
                  onArchive={props.onArchive}
                  onExpand={() => setExpanded(epic.id)}
                  onStopWork={() => onStopWork(epic.id)}
                />
              );
            }
            return (
              <EpicStrip
                // An arrival runs when its strip mounts, so an arriving strip is a fresh one.
                key={arriving === epic.id ? `${key}::arriving` : key}
                epic={epic}
                children={epicChildren}
                blockedIds={props.blockedIds}
                accept={props.accept}
                projectPath={projectPath}
                arriving={arriving === epic.id}
                leaving={leaving.has(epic.id)}
                reducedMotion={reducedMotion}
                onExpand={() => setExpanded(epic.id)}
                onArrived={() => {
                  setExpanded(epic.id);
                  setArriving((current) => (current === epic.id ? null : current));
                }}
                onLeft={() => setLeaving((map) => without(map, epic.id))}
              />
            );
          })}
        </div>
      )}
      <div ref={mainRef} className={mainExpanded ? "flex min-h-0 flex-1 flex-col" : "shrink-0"}>
        {mainBoard}
      </div>
    </div>
  );
}
