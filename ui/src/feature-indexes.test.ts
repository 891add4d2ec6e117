// @vitest-environment node
// The build treats every index.ts as free of effects of its own (vite.config.ts), which holds only
// while such a file does nothing but re-export; and a page is loaded by its route alone, never
// through a feature's index, which would put it beside whatever else takes a name from there.
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SOURCE_DIR = fileURLToPath(new URL("./", import.meta.url));

const indexFiles = (readdirSync(SOURCE_DIR, { recursive: true }) as string[])
  .filter((name) => name === "index.ts" || name.endsWith("/index.ts"))
  .sort();

/** The statements of a module, comments left out. */
function statements(source: string): string[] {
  return source
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/^\s*\/\/.*$/gm, "")
    .split(";")
    .map((text) => text.replace(/\s+/g, " ").trim())
    .filter((text) => text !== "");
}

const RE_EXPORT = /^export (type )?(\* |\{[^}]*\} )from "[^"]+"$/;

describe("index files", () => {
  it("are found where the features keep them", () => {
    expect(indexFiles).toContain("features/issues/index.ts");
  });

  it.each(indexFiles)("%s only re-exports, and no page", (name) => {
    const found = statements(readFileSync(SOURCE_DIR + name, "utf8"));
    expect(found.filter((text) => !RE_EXPORT.test(text))).toEqual([]);
    expect(found.filter((text) => /-page"$/.test(text))).toEqual([]);
  });

  it("tells a statement that does something from a re-export", () => {
    const found = statements('// a comment\nexport * from "./a";\nexport { b, type C } from "./b";\nregister();\n');
    expect(found.filter((text) => !RE_EXPORT.test(text))).toEqual(["register()"]);
  });
});
