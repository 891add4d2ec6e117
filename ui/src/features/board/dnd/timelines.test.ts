import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../../test-utils";
import { emptyLayout } from "../../issues";
import { delay, MIN_PENDING_MS, runDropWrites, type DropWrites } from "./drop-writes";
import { countdownFraction, HELD_CLOSE_MS, useHeldColumn } from "./held-column";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** Follows a promise's outcome without awaiting it. */
function watch<T>(promise: Promise<T>) {
  const state: { settled: boolean; value?: T } = { settled: false };
  void promise.then((value) => {
    state.settled = true;
    state.value = value;
  });
  return state;
}

function drop(overrides: Partial<DropWrites>) {
  const layoutCall = deferred<null>();
  const statusCall = deferred<unknown>();
  const writeLayout = vi.fn(() => layoutCall.promise);
  const writeStatus = vi.fn((_id: string, _status: string, _reason?: string) => statusCall.promise);
  const run = watch(
    runDropWrites({
      layout: emptyLayout(),
      id: "qd-1",
      status: "in_progress",
      askReason: false,
      writeLayout,
      writeStatus,
      minimum: delay(MIN_PENDING_MS),
      ...overrides,
    }),
  );
  return { layoutCall, statusCall, writeLayout, writeStatus, run };
}

describe("how long a dropped card stays pending", () => {
  it("until both writes succeeded and at least 450 ms passed", async () => {
    const { layoutCall, statusCall, writeStatus, run } = drop({});
    expect(writeStatus).toHaveBeenCalledWith("qd-1", "in_progress", undefined);
    layoutCall.resolve(null);
    statusCall.resolve(null);
    await vi.advanceTimersByTimeAsync(449);
    expect(run.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toEqual({ settled: true, value: true });
  });

  it("past 450 ms while a write is still running", async () => {
    const { layoutCall, statusCall, run } = drop({});
    layoutCall.resolve(null);
    await vi.advanceTimersByTimeAsync(2000);
    expect(run.settled).toBe(false);
    statusCall.resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toEqual({ settled: true, value: true });
  });

  it("ends at once when either write fails", async () => {
    const { statusCall, run } = drop({});
    statusCall.reject("qn failed");
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toEqual({ settled: true, value: false });
  });

  it("a reorder sends the layout only", async () => {
    const { layoutCall, writeStatus, run } = drop({ status: null });
    layoutCall.resolve(null);
    await vi.advanceTimersByTimeAsync(MIN_PENDING_MS);
    expect(writeStatus).not.toHaveBeenCalled();
    expect(run.value).toBe(true);
  });

  it.each([
    ["a reason", "fixed in #12", "fixed in #12"],
    ["an empty text as no reason", "", undefined],
  ])("a drop on Done writes nothing until the dialog answers, then closes with %s", async (_name, answer, reason) => {
    const dialog = deferred<string | null>();
    const { writeLayout, writeStatus, layoutCall, statusCall, run } = drop({
      status: "closed",
      askReason: true,
      confirmClose: () => dialog.promise,
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect(writeLayout).not.toHaveBeenCalled();
    dialog.resolve(answer);
    await vi.advanceTimersByTimeAsync(0);
    expect(writeStatus).toHaveBeenCalledWith("qd-1", "closed", reason);
    layoutCall.resolve(null);
    statusCall.resolve(null);
    // The 450 ms ran out while the dialog was open.
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toEqual({ settled: true, value: true });
  });

  it("a cancelled dialog fails the drop and writes nothing", async () => {
    const { writeLayout, writeStatus, run } = drop({ status: "closed", askReason: true, confirmClose: async () => null });
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toEqual({ settled: true, value: false });
    expect(writeLayout).not.toHaveBeenCalled();
    expect(writeStatus).not.toHaveBeenCalled();
  });
});

/** Lets time pass one countdown step at a time, so each step's effect arms the next timer. */
function pass(ms: number) {
  for (let left = ms; left > 0; left -= 100) act(() => void vi.advanceTimersByTime(100));
}

describe("a column held open after a drop", () => {
  it("stays open while its card is pending, then counts down 2 s in 100 ms steps", () => {
    const { result, rerender } = renderHook(({ pending }) => useHeldColumn(pending), {
      initialProps: { pending: "qd-1" as string | null },
    });
    act(() => result.current.setHeld({ column: "done", cardId: "qd-1", closeInMs: null }));
    pass(5000);
    expect(result.current.held).toEqual({ column: "done", cardId: "qd-1", closeInMs: null });
    expect(countdownFraction(result.current.held, "done")).toBeNull();

    rerender({ pending: null });
    expect(result.current.held?.closeInMs).toBe(HELD_CLOSE_MS);
    expect(countdownFraction(result.current.held, "done")).toBe(1);
    pass(1000);
    expect(countdownFraction(result.current.held, "done")).toBeCloseTo(0.5);
    expect(countdownFraction(result.current.held, "inbox")).toBeNull();
    pass(900);
    expect(countdownFraction(result.current.held, "done")).toBeCloseTo(0.05);
    pass(100);
    expect(result.current.held).toBeNull();
  });

  it("starts counting when another card becomes the pending one", () => {
    const { result, rerender } = renderHook(({ pending }) => useHeldColumn(pending), {
      initialProps: { pending: "qd-1" as string | null },
    });
    act(() => result.current.setHeld({ column: "inbox", cardId: "qd-1", closeInMs: null }));
    rerender({ pending: "qd-2" });
    expect(result.current.held?.closeInMs).toBe(HELD_CLOSE_MS);
  });

  it("a later hold replaces the running one", () => {
    const { result, rerender } = renderHook(({ pending }) => useHeldColumn(pending), {
      initialProps: { pending: null as string | null },
    });
    act(() => result.current.setHeld({ column: "inbox", cardId: "qd-1", closeInMs: 1500 }));
    rerender({ pending: "qd-2" });
    act(() => result.current.setHeld({ column: "done", cardId: "qd-2", closeInMs: null }));
    pass(3000);
    expect(result.current.held).toEqual({ column: "done", cardId: "qd-2", closeInMs: null });
  });
});
