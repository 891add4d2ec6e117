// What the chat benchmarks share: the repository's paths, the interface's packages (resolved from
// ui/, where they are installed), its TypeScript modules loaded through vite, and the command
// line's options.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "..");
export const ui = path.join(root, "ui");
export const uiRequire = createRequire(path.join(ui, "package.json"));
const { runnerImport } = await import(uiRequire.resolve("vite"));

/** The value after `--name` on the command line, or `fallback`. */
export function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : fallback;
}

/** One of the interface's TypeScript modules (a path under ui/), loaded through vite. */
export async function loadTs(file) {
  const { module } = await runnerImport(path.join(ui, file), { configFile: false, logLevel: "silent", root: ui });
  return module;
}
