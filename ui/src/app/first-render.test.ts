import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, type Deferred } from "../test-utils";
import { firstRenderReady } from "./first-render";

// Whether the promise has settled once every pending callback and due timer has run.
async function settledYet(promise: Promise<unknown>): Promise<boolean> {
  let settled = false;
  promise.then(
    () => (settled = true),
    () => (settled = true),
  );
  await vi.advanceTimersByTimeAsync(0);
  return settled;
}

describe("firstRenderReady", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("waits for its inputs even when the state is already there", async () => {
    const inputs = deferred<void>();
    const ready = firstRenderReady(inputs.promise, Promise.resolve({}), 50);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await settledYet(ready)).toBe(false);
    inputs.resolve();
    expect(await settledYet(ready)).toBe(true);
  });

  it.each([
    { name: "answered", settle: (state: Deferred<unknown>) => state.resolve({ dev_root: null }) },
    { name: "failed", settle: (state: Deferred<unknown>) => state.reject("get_app_state failed") },
  ])("after its inputs, waits for the state until it has $name, not for the time", async ({ settle }) => {
    const state = deferred<unknown>();
    const ready = firstRenderReady(Promise.resolve(), state.promise, 200);
    await vi.advanceTimersByTimeAsync(150);
    expect(await settledYet(ready)).toBe(false);
    settle(state);
    expect(await settledYet(ready)).toBe(true);
    await expect(ready).resolves.toBeUndefined();
  });

  it("stops waiting for a slow state once the patience has passed since its inputs arrived", async () => {
    const inputs = deferred<void>();
    const state = deferred<unknown>();
    const ready = firstRenderReady(inputs.promise, state.promise, 200);
    // Time spent before the inputs arrive does not count.
    await vi.advanceTimersByTimeAsync(500);
    inputs.resolve();
    await vi.advanceTimersByTimeAsync(199);
    expect(await settledYet(ready)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await settledYet(ready)).toBe(true);
  });

  it("fails with its inputs, whatever the state does", async () => {
    const ready = firstRenderReady(Promise.reject(new Error("root element missing")), Promise.resolve({}), 50);
    await expect(ready).rejects.toThrow("root element missing");
  });
});
