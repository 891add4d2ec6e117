import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { buildDisplayColumns, emptyLayout, issuesById, reconcileLayout, useEpicOrder } from "../../issues";
import {
  FALLBACK_GEOMETRY,
  FALLBACK_STRIP_HEIGHT_PX,
  STRIP_TIMES,
  stripLook,
  type StripGeometry,
  type StripPhase,
} from "../page/strip-motion";
import type { Issue } from "../../../lib/types";
import { flyCardIn } from "./card-flight";
import { useColumnLabels } from "./column-labels";
import { EpicTitle } from "./epic-title";
import { StripButton } from "./strip-button";

/** The epic's card on the main board, if it is drawn. */
export function findEpicCard(epicId: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-board-root] [data-card-id="${CSS.escape(epicId)}"]`);
}

function measureGeometry(epicId: string, strip: HTMLElement | null): StripGeometry {
  const card = findEpicCard(epicId);
  const row = card?.closest<HTMLElement>("[data-board-root]");
  if (!card || !row || !strip) return FALLBACK_GEOMETRY;
  const cardRect = card.getBoundingClientRect();
  const rowRect = row.getBoundingClientRect();
  const stripRect = strip.getBoundingClientRect();
  return {
    left: Math.round(cardRect.left - rowRect.left),
    width: Math.round(cardRect.width),
    rise: Math.round(cardRect.top - stripRect.top),
  };
}

export interface EpicStripProps {
  epic: Issue;
  children: Issue[];
  blockedIds: ReadonlySet<string>;
  accept: (issue: Issue) => boolean;
  projectPath: string;
  arriving: boolean;
  leaving: boolean;
  reducedMotion: boolean;
  onExpand: () => void;
  onArrived: () => void;
  onLeft: () => void;
}

/** Runs the strip's phases: its arrival once when it mounts arriving, its leaving when that starts. */
function useStripPhases(props: EpicStripProps, content: React.RefObject<HTMLDivElement | null>) {
  const { epic, arriving, leaving, reducedMotion } = props;
  const [phase, setPhase] = useState<StripPhase>(arriving && !reducedMotion ? "start" : "rest");
  const [geometry, setGeometry] = useState<StripGeometry>(FALLBACK_GEOMETRY);
  const [height, setHeight] = useState(FALLBACK_STRIP_HEIGHT_PX);
  const callbacks = useRef(props);
  callbacks.current = props;

  useLayoutEffect(() => {
    if (!arriving) return;
    if (reducedMotion) {
      callbacks.current.onArrived();
      return;
    }
    setHeight(content.current?.offsetHeight || FALLBACK_STRIP_HEIGHT_PX);
    setGeometry(measureGeometry(epic.id, content.current?.parentElement ?? null));
    const timers: ReturnType<typeof setTimeout>[] = [];
    let at = STRIP_TIMES.rise;
    timers.push(setTimeout(() => setPhase("rise"), at));
    timers.push(setTimeout(() => setPhase("wide"), (at += STRIP_TIMES.wide)));
    timers.push(setTimeout(() => setPhase("text"), (at += STRIP_TIMES.text)));
    timers.push(
      setTimeout(() => {
        setPhase("rest");
        callbacks.current.onArrived();
      }, at + STRIP_TIMES.open),
    );
    return () => timers.forEach(clearTimeout);
    // The arrival runs once, for the strip as it mounted.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useLayoutEffect(() => {
    if (!leaving) return;
    const measured = content.current?.offsetHeight || FALLBACK_STRIP_HEIGHT_PX;
    setHeight(measured);
    setGeometry(measureGeometry(epic.id, content.current?.parentElement ?? null));
    const timers: ReturnType<typeof setTimeout>[] = [];
    let stopFlight = () => {};
    let at = STRIP_TIMES.narrow;
    timers.push(setTimeout(() => setPhase("narrow"), at));
    timers.push(
      setTimeout(
        () => {
          setPhase("hidden");
          const card = findEpicCard(epic.id);
          if (!reducedMotion && card) stopFlight = flyCardIn(card, measured);
        },
        (at += STRIP_TIMES.hide),
      ),
    );
    timers.push(setTimeout(() => callbacks.current.onLeft(), at + (reducedMotion ? 0 : STRIP_TIMES.gone)));
    return () => {
      timers.forEach(clearTimeout);
      stopFlight();
    };
  }, [leaving, epic.id, reducedMotion, content]);

  return stripLook(phase, geometry, height, reducedMotion);
}

/** One in-progress epic above the main board, as a strip with its sub-board's Ready and In Progress cards. */
export function EpicStrip(props: EpicStripProps) {
  const labels = useColumnLabels();
  const { order } = useEpicOrder(props.projectPath, props.epic.id);
  const columns = useMemo(() => {
    const layout = reconcileLayout(props.children, order ?? emptyLayout());
    return buildDisplayColumns(layout, issuesById(props.children), props.blockedIds, props.accept);
  }, [props.children, order, props.blockedIds, props.accept]);
  const content = useRef<HTMLDivElement | null>(null);
  const look = useStripPhases(props, content);
  return (
    <div data-epic-strip={props.epic.id} className="shrink-0" style={look.section}>
      <div ref={content} style={look.content}>
        {look.contentShown && (
          <StripButton
            title={<EpicTitle epic={props.epic} />}
            ready={columns.ready}
            inProgress={columns.in_progress}
            readyLabel={labels.ready}
            inProgressLabel={labels.in_progress}
            onExpand={props.onExpand}
            contentVisible={look.textVisible && !props.leaving}
          />
        )}
      </div>
    </div>
  );
}
