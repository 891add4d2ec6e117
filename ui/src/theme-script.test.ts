// @vitest-environment node
// The pre-paint script inline in the page: the same rule as the theme provider, before any style
// sheet or bundle runs. The page's own source is read, so the result never depends on whether a
// build happens to lie in dist/; the built page running it in a browser is an end-to-end test.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

function inlineThemeScript(): string {
  const html = readFileSync(fileURLToPath(new URL("../index.html", import.meta.url)), "utf8");
  const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1] ?? "");
  expect(inline).toHaveLength(1);
  return inline[0]!;
}

interface Environment {
  stored: string | null | "throws";
  systemDark: boolean;
  startsDark?: boolean;
}

function run(script: string, env: Environment): boolean {
  const classes = new Set<string>(env.startsDark ? ["dark"] : []);
  const documentElement = {
    classList: {
      add: (name: string) => classes.add(name),
      remove: (name: string) => classes.delete(name),
    },
  };
  const localStorage = {
    getItem: () => {
      if (env.stored === "throws") throw new Error("SecurityError: storage is disabled");
      return env.stored;
    },
  };
  const window = { matchMedia: (query: string) => ({ matches: query === "(prefers-color-scheme: dark)" && env.systemDark }) };
  new Function("localStorage", "window", "document", script)(localStorage, window, { documentElement });
  return classes.has("dark");
}

describe("pre-paint theme script", () => {
  const script = inlineThemeScript();

  it.each([
    { stored: "dark", systemDark: false, dark: true },
    { stored: "dark", systemDark: true, dark: true },
    { stored: "light", systemDark: true, dark: false },
    { stored: "light", systemDark: false, dark: false },
    { stored: "system", systemDark: true, dark: true },
    { stored: "system", systemDark: false, dark: false },
    { stored: null, systemDark: true, dark: true },
    { stored: null, systemDark: false, dark: false },
    { stored: "Dark", systemDark: false, dark: false },
    { stored: "sepia", systemDark: true, dark: true },
  ] as const)("stored $stored with the system dark=$systemDark paints dark=$dark", ({ stored, systemDark, dark }) => {
    expect(run(script, { stored, systemDark })).toBe(dark);
    expect(run(script, { stored, systemDark, startsDark: true })).toBe(dark);
  });

  it("swallows a storage failure and leaves the document as it is", () => {
    expect(() => run(script, { stored: "throws", systemDark: true })).not.toThrow();
    expect(run(script, { stored: "throws", systemDark: true })).toBe(false);
  });
});
