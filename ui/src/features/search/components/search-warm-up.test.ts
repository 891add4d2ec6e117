import { describe, expect, it } from "vitest";
import { inIdleSlices } from "./search-warm-up";

describe("work in idle slices", () => {
  it("runs the step slice after slice until it says it is done", async () => {
    let slices = 0;
    await new Promise<void>((resolve) =>
      inIdleSlices(() => {
        slices += 1;
        if (slices < 3) return false;
        resolve();
        return true;
      }),
    );
    expect(slices).toBe(3);
  });

  it("runs no slice after its cancellation", async () => {
    let cancelledSlices = 0;
    const cancel = inIdleSlices(() => {
      cancelledSlices += 1;
      return false;
    });
    cancel();
    // Another worker started after it gets two slices: the cancelled one would have had its turns.
    let other = 0;
    await new Promise<void>((resolve) =>
      inIdleSlices(() => {
        other += 1;
        if (other < 2) return false;
        resolve();
        return true;
      }),
    );
    expect(cancelledSlices).toBe(0);
  });
});
