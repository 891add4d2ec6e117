import { afterEach, describe, expect, it, vi } from "vitest";
import { afterDrawWhenIdle } from "./idle-after-draw";

describe("afterDrawWhenIdle", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("runs the task after the next frame, in the idle callback when the page has one", () => {
    vi.useFakeTimers();
    let drawFrame: FrameRequestCallback = () => {};
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => ((drawFrame = callback), 1));
    const idle = vi.fn((_callback: IdleRequestCallback, _options?: IdleRequestOptions) => 7);
    vi.stubGlobal("requestIdleCallback", idle);
    const task = vi.fn();
    afterDrawWhenIdle(task);
    vi.runAllTimers();
    expect(idle).not.toHaveBeenCalled();
    drawFrame(0);
    vi.runAllTimers();
    expect(idle).toHaveBeenCalledTimes(1);
    expect(task).not.toHaveBeenCalled();
    idle.mock.calls[0]![0]({ didTimeout: false, timeRemaining: () => 10 });
    expect(task).toHaveBeenCalledTimes(1);
  });

  it("without an idle callback waits a moment after the frame; cancelled, it never runs", () => {
    vi.useFakeTimers();
    let drawFrame: FrameRequestCallback = () => {};
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => ((drawFrame = callback), 1));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    vi.stubGlobal("requestIdleCallback", undefined);
    const task = vi.fn();
    afterDrawWhenIdle(task, 500);
    drawFrame(0);
    vi.advanceTimersByTime(490);
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(10);
    expect(task).toHaveBeenCalledTimes(1);

    const cancelled = vi.fn();
    const cancel = afterDrawWhenIdle(cancelled);
    drawFrame(0);
    cancel();
    vi.advanceTimersByTime(5000);
    expect(cancelled).not.toHaveBeenCalled();
  });
});
