import { defineConfig } from "vitest/config";

// Browser end-to-end tests: each file starts its own quarn-dashboard-host and one chromium.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    // Generous: each bound only tells a hung test from one slowed by a loaded machine.
    testTimeout: 300_000,
    hookTimeout: 180_000,
    // Each file drives a host and a browser of its own, and the drag tests time pointer moves:
    // one file at a time keeps them steady on a machine of any size.
    fileParallelism: false,
  },
});
