import { render, screen } from "@testing-library/react";
import { useCallback } from "react";
import { describe, expect, it } from "vitest";
import { useScrollEdgeMask } from "./scroll-edge";

// jsdom lays nothing out: the list's content height is what the test says it is.
const layout = { content: 100 };

function List({ length }: { length: number }) {
  const fade = useScrollEdgeMask<HTMLDivElement>("vertical", [length]);
  const { ref: fadeRef } = fade;
  const ref = useCallback(
    (node: HTMLDivElement | null) => {
      if (node) {
        Object.defineProperty(node, "clientHeight", { configurable: true, get: () => 100 });
        Object.defineProperty(node, "scrollHeight", { configurable: true, get: () => layout.content });
      }
      fadeRef(node);
    },
    [fadeRef],
  );
  return <div ref={ref} data-testid="list" data-end={String(fade.edges.end)} />;
}

describe("the scroll edge fade", () => {
  it("is measured again when what the content depends on changes, and only then", async () => {
    layout.content = 100;
    const { rerender } = render(<List length={1} />);
    const list = screen.getByTestId("list");
    expect(list.dataset.end).toBe("false");

    // The content grows without its dependencies changing: no new measurement yet.
    layout.content = 300;
    rerender(<List length={1} />);
    expect(list.dataset.end).toBe("false");

    rerender(<List length={3} />);
    await expect.poll(() => list.dataset.end).toBe("true");
  });
});
