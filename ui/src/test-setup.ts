import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Whole pages render in jsdom here, and a loaded machine can make one render take seconds: the
// library's one-second default for waitFor and findBy would fail such tests on speed alone.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
});
