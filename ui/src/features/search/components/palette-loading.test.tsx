// The palette's panel arrives after the start: opened before its code has loaded, the palette
// shows once it has; without being opened, the code is fetched once the page is idle.
import { setupI18n } from "@lingui/core";
import { notifyManager } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter } from "@tanstack/react-router";
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { queryKeys } from "../../../lib/api";
import { compileCatalogue } from "../../../lib/i18n";
import { createQueryClient } from "../../../lib/query-client";
import { messages as english } from "../../../locales/en/messages";
import { CommandPalette } from "./command-palette";
import { renderWithPaletteProviders, stubMenuLayout } from "./palette-test-support";
import { createPanelLoader, palettePanel, type PanelComponent } from "./panel-loader";

const panelCode = vi.hoisted(() => {
  let release: () => void = () => {};
  const arrived = new Promise<void>((resolve) => (release = resolve));
  return { requested: 0, arrived, release: () => release() };
});

vi.mock("./palette-panel", async (importOriginal) => {
  panelCode.requested += 1;
  await panelCode.arrived;
  return importOriginal();
});

notifyManager.setScheduler(queueMicrotask);

beforeAll(stubMenuLayout);

async function renderPalette() {
  const i18n = setupI18n();
  i18n.load("en", compileCatalogue(english));
  i18n.activate("en");
  const client = createQueryClient();
  client.setQueryData(queryKeys.appState, {
    dev_root: "/dev",
    projects: [{ name: "alpha", path: "/dev/alpha" }],
    ignored: [],
    issues: {},
  });
  const root = createRootRoute({
    component: () => (
      <>
        <p>mounted</p>
        <CommandPalette />
      </>
    ),
  });
  const router = createRouter({
    routeTree: root.addChildren([createRoute({ getParentRoute: () => root, path: "/", component: () => null })]),
    history: createMemoryHistory({ initialEntries: ["/"] }),
  });
  renderWithPaletteProviders(i18n, client, router);
  await screen.findByText("mounted");
}

const pressPaletteKeys = () => fireEvent.keyDown(window, { key: "k", code: "KeyK", ctrlKey: true });

describe("the palette's panel", () => {
  it(
    "is fetched when the page is idle, and a palette opened before it arrives shows when it does",
    { timeout: 120_000 },
    async () => {
      await renderPalette();
      await waitFor(() => expect(panelCode.requested).toBe(1), { timeout: 50_000 });
      pressPaletteKeys();
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(screen.queryByRole("dialog")).toBeNull();

      panelCode.release();
      // The panel's real code is compiled for the test on its first import, which takes a while on
      // a busy machine.
      const dialog = await screen.findByRole("dialog", { name: "Command palette" }, { timeout: 50_000 });
      expect(within(dialog).getByRole("combobox")).toHaveFocus();
      expect(
        within(dialog)
          .getAllByRole("option")
          .map((option) => option.textContent),
      ).toEqual(["Return to HomeCtrl+Shift+H", "Open alpha"]);
    },
  );

  it("once arrived, opens at the first press and closes at the next", async () => {
    panelCode.release();
    expect(await palettePanel.load()).not.toBeNull();
    await renderPalette();
    pressPaletteKeys();
    expect(screen.getByRole("dialog", { name: "Command palette" })).toBeInTheDocument();
    pressPaletteKeys();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(panelCode.requested).toBe(1);
  });
});

describe("the panel loader", () => {
  const Panel: PanelComponent = () => null;

  it("loads once and keeps the panel", async () => {
    const importer = vi.fn(async () => ({ PalettePanel: Panel }));
    const loader = createPanelLoader(importer);
    expect(loader.loaded()).toBeNull();
    const [first, second] = await Promise.all([loader.load(), loader.load()]);
    expect(first).toBe(Panel);
    expect(second).toBe(Panel);
    expect(loader.loaded()).toBe(Panel);
    await loader.load();
    expect(importer).toHaveBeenCalledTimes(1);
  });

  it("answers null for a failed load, logs it, and tries again when asked next", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const importer = vi
      .fn<() => Promise<{ PalettePanel: PanelComponent }>>()
      .mockRejectedValueOnce(new Error("chunk missing"))
      .mockResolvedValueOnce({ PalettePanel: Panel });
    const loader = createPanelLoader(importer);
    expect(await loader.load()).toBeNull();
    expect(logged).toHaveBeenCalled();
    expect(loader.loaded()).toBeNull();
    expect(await loader.load()).toBe(Panel);
    expect(importer).toHaveBeenCalledTimes(2);
  });
});
