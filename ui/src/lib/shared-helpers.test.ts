import { describe, expect, it, vi } from "vitest";
import { cn } from "./cn";
import { shouldShowNativeContextMenu } from "./context-menu";
import { lazyPage, retryFailedPageLoads } from "./lazy-page";
import { scrollEdgeMask, scrollEdges } from "./scroll-edge";

describe("cn", () => {
  // The style sheet's own tokens: a later class for the same property wins, classes for other
  // properties stay.
  it.each([
    [["rounded-md", "rounded-app"], "rounded-app"],
    [["rounded-app", "rounded-md"], "rounded-md"],
    [["rounded-app", "rounded-t-none"], "rounded-app rounded-t-none"],
    [["font-sans", "font-display"], "font-display"],
    [["text-sm", "text-muted-foreground"], "text-sm text-muted-foreground"],
    [["bg-popover text-popover-foreground", "bg-muted"], "text-popover-foreground bg-muted"],
    [["p-2", false, null, undefined, { "text-sm": true, hidden: false }], "p-2 text-sm"],
  ])("%j gives %j", (input, expected) => {
    expect(cn(...input)).toBe(expected);
  });
});

describe("scroll edges", () => {
  it.each([
    { position: 0, viewport: 100, content: 100, start: false, end: false },
    { position: 1, viewport: 100, content: 300, start: false, end: true },
    { position: 2, viewport: 100, content: 300, start: true, end: true },
    { position: 199, viewport: 100, content: 300, start: true, end: false },
    { position: 198, viewport: 100, content: 300, start: true, end: true },
  ])("at $position of $content seen $viewport: start $start end $end", ({ position, viewport, content, start, end }) => {
    expect(scrollEdges(position, viewport, content)).toEqual({ start, end });
  });

  it("fades only the edges with more content beyond them", () => {
    expect(scrollEdgeMask("vertical", { start: true, end: false }, 28)).toBe(
      "linear-gradient(to bottom, transparent 0, #000 28px, #000 calc(100% - 28px), #000 100%)",
    );
    expect(scrollEdgeMask("horizontal", { start: false, end: true }, 10)).toBe(
      "linear-gradient(to right, #000 0, #000 10px, #000 calc(100% - 10px), transparent 100%)",
    );
  });
});

describe("native context menu", () => {
  const element = (html: string) => {
    document.body.innerHTML = html;
    return document.querySelector("#target");
  };
  it.each([
    ['<p id="target">plain</p>', "", false],
    ['<p id="target">plain</p>', "pl", true],
    ['<input id="target">', "", true],
    ['<textarea id="target"></textarea>', "", true],
    ['<div contenteditable="true"><span id="target">x</span></div>', "", true],
    ['<div contenteditable=""><span id="target">x</span></div>', "", true],
    ['<div contenteditable="false"><span id="target">x</span></div>', "", false],
  ])("%s with selection %j shows it: %s", (html, selection, shown) => {
    expect(shouldShowNativeContextMenu(element(html), selection)).toBe(shown);
  });
});

describe("lazy pages", () => {
  it("keeps a failed load failed until retried, then loads again", async () => {
    const Page = () => null;
    const importer = vi
      .fn<() => Promise<{ component: () => null }>>()
      .mockRejectedValueOnce(new TypeError("Failed to fetch dynamically imported module"))
      .mockResolvedValue({ component: Page });
    const page = lazyPage(importer);
    await expect(page.preload()).rejects.toThrow("Failed to fetch");
    await expect(page.preload()).rejects.toThrow("Failed to fetch");
    expect(importer).toHaveBeenCalledTimes(1);
    retryFailedPageLoads();
    await expect(page.preload()).resolves.toBeUndefined();
    await page.preload();
    expect(importer).toHaveBeenCalledTimes(2);
  });
});
