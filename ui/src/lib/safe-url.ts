import { defaultUrlTransform } from "react-markdown";

/**
 * Link targets of issue texts: the renderer's safe-protocol rule (javascript:, vbscript: and the
 * like become ""). Links are never followed; the target is only shown as a tooltip.
 */
export function safeLinkTarget(url: string): string {
  return defaultUrlTransform(url);
}

/** The renderer's rule for every URL attribute: image sources must be inline, links safe. */
export function safeUrl(url: string, key: string): string {
  if (key === "src") return isInlineImage(url) ? url : "";
  return safeLinkTarget(url);
}

/**
 * Whether an image may be drawn: only images carried inside the text itself (data:image/...),
 * so that rendering an issue never fetches anything from elsewhere.
 */
export function isInlineImage(src: unknown): src is string {
  return typeof src === "string" && /^data:image\/(png|gif|jpeg|webp);/i.test(src.trim());
}
