import type { CollisionDetection, CollisionDescriptor } from "@dnd-kit/core";
import { isLayoutColumn } from "../../issues";
import { CARD_GAP_PX } from "./card-window";
import { currentTargetBox, scrollOffsetsOnce } from "./target-rects";
import { containsPoint, cornersOf, distance, type Box, type Point } from "./geometry";

export interface DropArea {
  id: string;
  rect: Box;
}

/** Column targets are named by their column key; every other target is a card. */
export function isColumnTargetId(id: string): boolean {
  return isLayoutColumn(id) || id === "blocked";
}

function meanDistanceToCorners(point: Point, box: Box): number {
  const corners = cornersOf(box);
  return corners.reduce((sum, corner) => sum + distance(point, corner), 0) / corners.length;
}

function meanCornerDistance(a: Box, b: Box): number {
  const left = cornersOf(a);
  const right = cornersOf(b);
  return left.reduce((sum, corner, index) => sum + distance(corner, right[index]!), 0) / left.length;
}

function nearestFirst(areas: readonly DropArea[], score: (area: DropArea) => number): DropArea[] {
  return areas
    .map((area, index) => ({ area, index, value: score(area) }))
    .sort((a, b) => a.value - b.value || a.index - b.index)
    .map((entry) => entry.area);
}

/** A card's box with half the gap to its neighbours above and below it. */
function withHalfGaps(box: Box): Box {
  const half = CARD_GAP_PX / 2;
  return { left: box.left, top: box.top - half, width: box.width, height: box.height + 2 * half };
}

function isUnder(area: DropArea, pointer: Point): boolean {
  return containsPoint(isColumnTargetId(area.id) ? area.rect : withHalfGaps(area.rect), pointer);
}

/**
 * Which drop targets the dragged card is over, nearest first. Targets under the pointer win: the
 * nearest card among them alone when there is one (a card is more precise than the column it sits
 * in; each card reaches halfway into the gaps beside it, so the pointer between two cards stays
 * on a card, and the column's cards keep the place they made for the dragged one), else all the
 * columns under it. With the pointer inside no target, every target is ranked by how close its
 * corners are to the dragged card's.
 */
export function boardCollisions(areas: readonly DropArea[], pointer: Point | null, dragged: Box): DropArea[] {
  if (pointer !== null) {
    const under = nearestFirst(
      areas.filter((area) => isUnder(area, pointer)),
      (area) => meanDistanceToCorners(pointer, area.rect),
    );
    if (under.length > 0) {
      const card = under.find((area) => !isColumnTargetId(area.id));
      return card !== undefined ? [card] : under;
    }
  }
  return nearestFirst(areas, (area) => meanCornerDistance(dragged, area.rect));
}

/**
 * The board's collision detection for the drag-and-drop context. It hands the pointer position it
 * sees to `onPointer` first, so the board can tell which column the pointer is in.
 */
export function boardCollisionDetection(onPointer: (pointer: Point | null) => void): CollisionDetection {
  return ({ collisionRect, droppableRects, droppableContainers, pointerCoordinates }) => {
    onPointer(pointerCoordinates);
    const offsetOf = scrollOffsetsOnce();
    const byId = new Map(droppableContainers.map((container) => [String(container.id), container]));
    const areas: DropArea[] = [];
    for (const container of droppableContainers) {
      const rect = droppableRects.get(container.id);
      if (rect) areas.push({ id: String(container.id), rect: currentTargetBox(container.node.current, rect, offsetOf) });
    }
    const { left, top, width, height } = collisionRect;
    return boardCollisions(areas, pointerCoordinates, { left, top, width, height }).map((area, index): CollisionDescriptor => ({
      id: area.id,
      data: { droppableContainer: byId.get(area.id)!, value: index },
    }));
  };
}
