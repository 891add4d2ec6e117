// Plain rectangle arithmetic for the board's drag and drop, on the viewport rectangles the
// browser measures (anything with left, top, width and height).

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export function cornersOf(box: Box): Point[] {
  const right = box.left + box.width;
  const bottom = box.top + box.height;
  return [
    { x: box.left, y: box.top },
    { x: right, y: box.top },
    { x: box.left, y: bottom },
    { x: right, y: bottom },
  ];
}

export function distance(a: Point, b: Point): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

/** Edges count as inside. */
export function containsPoint(box: Box, point: Point): boolean {
  return point.x >= box.left && point.x <= box.left + box.width && point.y >= box.top && point.y <= box.top + box.height;
}

export function spansX(box: Box, x: number): boolean {
  return x >= box.left && x <= box.left + box.width;
}

export function midY(box: Box): number {
  return box.top + box.height / 2;
}
