// @vitest-environment node
// What the built page hints for preloading: the chunks of the interface, the start page and the
// catalogues, with what they import, never what the entry loads by itself; and the style sheet's
// fonts.
import type { Rollup } from "vite";
import { describe, expect, it } from "vitest";
import { firstScreenChunks, fontAssets } from "../vite.config";

const SRC = "/repo/ui/src";

function chunk(fileName: string, facade: string | null, imports: string[] = [], isEntry = false): Rollup.OutputChunk {
  return { type: "chunk", fileName, facadeModuleId: facade, imports, isEntry } as unknown as Rollup.OutputChunk;
}

function bundle(...chunks: Rollup.OutputChunk[]): Rollup.OutputBundle {
  return Object.fromEntries(chunks.map((c) => [c.fileName, c])) as Rollup.OutputBundle;
}

describe("firstScreenChunks", () => {
  const entry = chunk("assets/index-aaaaaaaa.js", `${SRC}/main.tsx`, ["assets/vendor-bbbbbbbb.js"], true);
  const vendor = chunk("assets/vendor-bbbbbbbb.js", null);
  const icon = chunk("assets/chevron-right-cccccccc.js", null);
  const home = chunk("assets/home-dddddddd.js", `${SRC}/routes/home.tsx`, [
    "assets/chevron-right-cccccccc.js",
    "assets/vendor-bbbbbbbb.js",
  ]);
  const en = chunk("assets/messages-eeeeeeee.js", `${SRC}/locales/en/messages.ts`);
  const de = chunk("assets/messages-ffffffff.js", `${SRC}/locales/de/messages.ts`);
  const project = chunk("assets/project-gggggggg.js", `${SRC}/routes/project.tsx`, ["assets/board-hhhhhhhh.js"]);
  const board = chunk("assets/board-hhhhhhhh.js", null);

  it.each([
    {
      name: "the start page with its own imports and both catalogues, sorted",
      chunks: [entry, vendor, icon, home, en, de, project, board],
      expected: [
        "assets/chevron-right-cccccccc.js",
        "assets/home-dddddddd.js",
        "assets/messages-eeeeeeee.js",
        "assets/messages-ffffffff.js",
      ],
    },
    {
      name: "nothing the entry already imports statically",
      chunks: [entry, vendor, chunk("assets/home-dddddddd.js", `${SRC}/routes/home.tsx`, ["assets/vendor-bbbbbbbb.js"])],
      expected: ["assets/home-dddddddd.js"],
    },
    {
      name: "no other page and nothing only other pages import",
      chunks: [entry, vendor, project, board],
      expected: [],
    },
    {
      name: "the interface's own chunk, which the entry imports dynamically, with what it imports",
      chunks: [
        entry,
        vendor,
        chunk("assets/app-start-jjjjjjjj.js", `${SRC}/app-start.tsx`, ["assets/react-kkkkkkkk.js", "assets/vendor-bbbbbbbb.js"]),
        chunk("assets/react-kkkkkkkk.js", null),
        project,
        board,
      ],
      expected: ["assets/app-start-jjjjjjjj.js", "assets/react-kkkkkkkk.js"],
    },
    {
      name: "a start page folded into the entry is not hinted again",
      chunks: [chunk("assets/index-aaaaaaaa.js", `${SRC}/routes/home.tsx`, [], true)],
      expected: [],
    },
  ])("$name", ({ chunks, expected }) => {
    expect(firstScreenChunks(bundle(...chunks))).toEqual(expected);
  });

  it("ignores assets and imports of chunks the bundle does not hold", () => {
    const asset = { type: "asset", fileName: "assets/index-iiiiiiii.css" } as unknown as Rollup.OutputAsset;
    const built = {
      ...bundle(entry, chunk("assets/home-dddddddd.js", `${SRC}/routes/home.tsx`, ["assets/gone.js"])),
      [asset.fileName]: asset,
    };
    expect(firstScreenChunks(built)).toEqual(["assets/home-dddddddd.js"]);
  });
});

describe("fontAssets", () => {
  it("lists the web fonts among the assets, sorted, and nothing else", () => {
    const asset = (fileName: string) => ({ type: "asset", fileName }) as unknown as Rollup.OutputAsset;
    const built = {
      ...bundle(chunk("assets/index-aaaaaaaa.js", `${SRC}/main.tsx`, [], true)),
      a: asset("assets/merriweather-latin-900-normal-bbbbbbbb.woff2"),
      b: asset("assets/merriweather-latin-700-normal-cccccccc.woff2"),
      c: asset("assets/index-dddddddd.css"),
      d: asset("assets/logo-eeeeeeee.png"),
    } as Rollup.OutputBundle;
    expect(fontAssets(built)).toEqual([
      "assets/merriweather-latin-700-normal-cccccccc.woff2",
      "assets/merriweather-latin-900-normal-bbbbbbbb.woff2",
    ]);
  });
});
