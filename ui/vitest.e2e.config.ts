import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Browser end-to-end tests: each file starts its own quarn-dashboard-host and one chromium.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // Each file drives a host and a browser of its own; half the cores keeps pointer timings steady.
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
  },
});
