import { defineConfig } from "vitest/config";

// Browser end-to-end tests: each file starts its own quarn-dashboard-host and one chromium.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // Each file drives a host and a browser of its own, and the drag tests time pointer moves:
    // one file at a time keeps them steady on a machine of any size.
    fileParallelism: false,
  },
});
