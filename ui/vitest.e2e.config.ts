import { defineConfig } from "vitest/config";

// Browser end-to-end tests: each file starts its own quarn-dashboard-host and one chromium.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
