import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { EdgeFade, edgeFadeGradient } from "./edge-fade";

describe("edge fades", () => {
  it.each([
    ["vertical", "start", "to bottom"],
    ["vertical", "end", "to top"],
    ["horizontal", "start", "to right"],
    ["horizontal", "end", "to left"],
  ] as const)("a %s fade at the %s runs %s, from the ground's colour to transparent", (orientation, edge, towards) => {
    expect(edgeFadeGradient(orientation, edge, "page")).toBe(`linear-gradient(${towards}, var(--background), transparent)`);
  });

  it("shows a piece only at an edge with more beyond it, and lets the pointer through", () => {
    const { container, rerender } = render(
      <EdgeFade orientation="vertical" edges={{ start: false, end: true }} ground="column" endClassName="rounded-b-lg" />,
    );
    const pieces = () => Array.from(container.querySelectorAll<HTMLElement>("[data-edge-fade]"));
    expect(pieces().map((piece) => piece.dataset.edgeFade)).toEqual(["end"]);
    expect(pieces()[0]!.className).toContain("pointer-events-none");
    expect(pieces()[0]!.className).toContain("rounded-b-lg");
    expect(pieces()[0]!.style.backgroundImage).toContain("color-mix(in srgb, var(--card) 40%, var(--background))");

    rerender(<EdgeFade orientation="vertical" edges={{ start: true, end: false }} ground="column" endClassName="rounded-b-lg" />);
    expect(pieces().map((piece) => piece.dataset.edgeFade)).toEqual(["start"]);
    expect(pieces()[0]!.className).not.toContain("rounded-b-lg");
  });
});
