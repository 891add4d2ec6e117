// Moving through a menu's items with the keyboard, as its menu role promises.

/** The item to focus after a key, or null when the key does not move; the ends wrap round. */
export function nextMenuIndex(current: number, count: number, key: string): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return current < 0 ? 0 : (current + 1) % count;
    case "ArrowUp":
      return current < 0 ? count - 1 : (current - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}
