import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

const focus = vi.hoisted(() => ({ handler: null as ((focused: boolean) => void) | null, unlistened: 0 }));
vi.mock("./platform", () => ({
  onFocusChanged: (handler: (focused: boolean) => void) => {
    focus.handler = handler;
    return () => {
      focus.unlistened++;
      focus.handler = null;
    };
  },
}));

import { createFocusTicker, FocusRefreshProvider, useFocusRefreshTick } from "./focus-refresh";

type Step = [focused: boolean, at: number];

describe("focus ticker", () => {
  it.each<{ name: string; steps: Step[]; bumps: boolean[] }>([
    {
      name: "900 ms away",
      steps: [
        [false, 10_000],
        [true, 10_900],
      ],
      bumps: [false, false],
    },
    {
      name: "exactly 1000 ms away",
      steps: [
        [false, 10_000],
        [true, 11_000],
      ],
      bumps: [false, true],
    },
    {
      name: "1500 ms away",
      steps: [
        [false, 10_000],
        [true, 11_500],
      ],
      bumps: [false, true],
    },
    {
      name: "a gain without a loss",
      steps: [
        [true, 10_000],
        [true, 20_000],
      ],
      bumps: [false, false],
    },
    {
      name: "two returns 1.5 s apart, each after 1 s away",
      steps: [
        [false, 10_000],
        [true, 11_000],
        [false, 11_100],
        [true, 12_500],
      ],
      bumps: [false, true, false, false],
    },
    {
      name: "two returns 2 s apart",
      steps: [
        [false, 10_000],
        [true, 11_000],
        [false, 11_500],
        [true, 13_000],
      ],
      bumps: [false, true, false, true],
    },
    {
      name: "a second gain after one qualifying return",
      steps: [
        [false, 10_000],
        [true, 12_000],
        [true, 20_000],
      ],
      bumps: [false, true, false],
    },
  ])("$name", ({ steps, bumps }) => {
    const decide = createFocusTicker();
    expect(steps.map(([focused, at]) => decide(focused, at))).toEqual(bumps);
  });
});

function Tick() {
  return <span data-testid="tick">{useFocusRefreshTick()}</span>;
}

describe("FocusRefreshProvider", () => {
  it("publishes the tick from the window's focus changes and unsubscribes on unmount", () => {
    const now = vi.spyOn(Date, "now");
    const view = render(
      <FocusRefreshProvider>
        <Tick />
      </FocusRefreshProvider>,
    );
    expect(screen.getByTestId("tick").textContent).toBe("0");
    now.mockReturnValue(50_000);
    act(() => focus.handler?.(false));
    now.mockReturnValue(52_000);
    act(() => focus.handler?.(true));
    expect(screen.getByTestId("tick").textContent).toBe("1");
    view.unmount();
    expect(focus.unlistened).toBe(1);
  });

  it("reads 0 outside the provider", () => {
    render(<Tick />);
    expect(screen.getByTestId("tick").textContent).toBe("0");
  });
});
