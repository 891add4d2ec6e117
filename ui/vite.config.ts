/// <reference types="vitest/config" />
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { defineConfig, transformWithOxc, type Plugin, type Rollup } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { compileMessage } from "@lingui/message-utils/compileMessage";

// Output names are stem-<8 character hash>.<ext> under /assets/; the compiled-in file table
// of the executables relies on that shape.
const hashedName = "assets/[name]-[hash:8]";

type OutputBundle = Rollup.OutputBundle;
type OutputChunk = Rollup.OutputChunk;

const SOURCE_DIR = fileURLToPath(new URL("./src/", import.meta.url));
const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The modules the first screen needs that the entry loads only dynamically: the interface itself
// (the entry only sends the first calls), the page of the start route "/" and the message
// catalogues (the language is chosen at run time, so both).
const FIRST_SCREEN_MODULES = [
  /\/src\/app-start\.tsx$/,
  /\/src\/routes\/home\.tsx$/,
  /\/src\/locales\/[^/]+\/messages\.ts(\?compiled)?$/,
];

/** The chunks of the first screen's modules with everything they import, less what the entry loads anyway. */
export function firstScreenChunks(bundle: OutputBundle): string[] {
  const chunks = Object.values(bundle).filter((item): item is OutputChunk => item.type === "chunk");
  const byName = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
  const loadedByEntry = new Set<string>();
  const wanted = new Set<string>();
  const collect = (chunk: OutputChunk | undefined, into: Set<string>) => {
    if (!chunk || into.has(chunk.fileName)) return;
    into.add(chunk.fileName);
    for (const name of chunk.imports) collect(byName.get(name), into);
  };
  for (const chunk of chunks) if (chunk.isEntry) collect(chunk, loadedByEntry);
  for (const chunk of chunks) {
    const id = chunk.facadeModuleId ?? "";
    if (!chunk.isEntry && FIRST_SCREEN_MODULES.some((pattern) => pattern.test(id))) collect(chunk, wanted);
  }
  return [...wanted].filter((name) => !loadedByEntry.has(name)).sort();
}

/** The web fonts of the style sheet (the display font's weights), to fetch before layout asks for them. */
export function fontAssets(bundle: OutputBundle): string[] {
  return Object.values(bundle)
    .filter((item) => item.type === "asset" && item.fileName.endsWith(".woff2"))
    .map((item) => item.fileName)
    .sort();
}

// Module preload hints for the first screen's chunks, so that the web view fetches and compiles
// them while it is still busy with the entry, instead of asking for each only after the entry has
// run (the catalogue) and the first render has started (the page): a chain of requests before the
// first page can show. The fonts likewise: the style sheet's fonts are otherwise fetched only
// once the first layout has found text set in them, and that text is then drawn again when they
// arrive.
function preloadFirstScreen(): Plugin {
  return {
    name: "quarn:preload-first-screen",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        if (!context.bundle) return;
        const bundle = context.bundle as OutputBundle;
        const link = (attrs: Record<string, string | boolean>) => ({ tag: "link", attrs, injectTo: "head" as const });
        return [
          ...firstScreenChunks(bundle).map((name) => link({ rel: "modulepreload", crossorigin: true, href: `/${name}` })),
          ...fontAssets(bundle).map((name) =>
            link({ rel: "preload", as: "font", type: "font/woff2", crossorigin: true, href: `/${name}` }),
          ),
        ];
      },
    },
  };
}

// A message catalogue imported with "?compiled" (src/locales/<language>/messages.ts) comes out as
// its compiled messages, so the page neither carries the message parser nor compiles at start.
// The catalogue source is a module of our own with no imports; it is run here to read it.
const COMPILED_CATALOGUE = /\/src\/locales\/[^/]+\/messages\.ts\?compiled$/;

async function readCatalogueSource(file: string): Promise<Record<string, string>> {
  const { code } = await transformWithOxc(await readFile(file, "utf8"), file, { lang: "ts" });
  const module = (await import(`data:text/javascript,${encodeURIComponent(code)}`)) as { messages: Record<string, string> };
  return module.messages;
}

/** A module whose only export, `messages`, holds the compiled form of each message text. */
export function compiledCatalogueModule(source: Record<string, string>): string {
  const compiled = Object.fromEntries(Object.entries(source).map(([id, text]) => [id, compileMessage(text)]));
  return `export const messages = JSON.parse(${JSON.stringify(JSON.stringify(compiled))});\n`;
}

function compiledCatalogues(): Plugin {
  return {
    name: "quarn:compiled-catalogues",
    enforce: "pre",
    async load(id) {
      if (!COMPILED_CATALOGUE.test(id)) return null;
      const file = id.slice(0, -"?compiled".length);
      this.addWatchFile(file);
      return { code: compiledCatalogueModule(await readCatalogueSource(file)), moduleType: "js" };
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), compiledCatalogues(), preloadFirstScreen()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    rollupOptions: {
      // A feature's index.ts only re-exports, so it has no effects of its own: a module that takes
      // one name through it then brings in that name's module and what this imports, not every
      // module the index names. Otherwise the entry, which takes the palette, the updater and the
      // stored chats through their features' indexes, would also hold the chat's editor, the
      // palette's command menu and the issue search. Every other module is left to the bundler.
      treeshake: {
        moduleSideEffects: [{ test: new RegExp(`^${escapeRegExp(SOURCE_DIR)}(.*/)?index\\.ts$`), sideEffects: false }],
      },
      output: {
        // Characters beyond ASCII written as escapes: the web view decodes a script that holds even
        // one character beyond Latin-1 into a string of two-byte characters, which takes twice the
        // memory and parses slower; the entry's chunks carry a few, such as "…" and "⌘".
        charset: "ascii",
        entryFileNames: `${hashedName}.js`,
        chunkFileNames: `${hashedName}.js`,
        assetFileNames: `${hashedName}.[ext]`,
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["./src/test-setup.ts"],
    restoreMocks: true,
    // jsdom renders whole pages in many files: a test may take seconds on a loaded machine.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
