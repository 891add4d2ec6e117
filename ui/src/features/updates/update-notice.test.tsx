import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateHandle, UpdateProgressEvent } from "../../lib/platform";
import { deferred, WithEnglish, type Deferred } from "../../test-utils";
import { UpdateButton } from "./update-button";
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS } from "./update-state";
import { UpdaterProvider, useUpdater, type Updater } from "./updater-provider";

const shell = vi.hoisted(() => ({
  checkUpdate: vi.fn<() => Promise<UpdateHandle | null>>(),
  downloadAndInstallUpdate: vi.fn<(onEvent: (event: UpdateProgressEvent) => void) => Promise<void>>(),
  restart: vi.fn<() => Promise<void>>(),
}));
vi.mock("../../lib/platform", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../lib/platform")>()),
  ...shell,
}));

const OFFER: UpdateHandle = {
  version: "0.2.0",
  currentVersion: "0.1.0",
  date: "2026-12-01T10:00:00Z",
  body: "- **Faster** board",
};

let updater: Updater | null = null;
function Probe() {
  updater = useUpdater();
  return null;
}

function renderNotice() {
  return render(
    <WithEnglish>
      <UpdaterProvider>
        <Probe />
        <UpdateButton />
      </UpdaterProvider>
    </WithEnglish>,
  );
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
// The notes' Markdown view is loaded on first use.
const notesRendered = async () => {
  await act(async () => {
    await import("../../components/markdown");
  });
  await settle();
};
const button = () => screen.queryByRole("button", { name: "Update" });
const notice = () => screen.queryByRole("dialog", { name: "Update" });
const dot = () => screen.queryByTestId("update-dot");
const icon = () => button()?.querySelector("svg")?.getAttribute("class") ?? "";

/** Lets each check answer what the test says, when it says. */
function checksAnswering(): Deferred<UpdateHandle | null>[] {
  const answers: Deferred<UpdateHandle | null>[] = [];
  shell.checkUpdate.mockImplementation(() => {
    const answer = deferred<UpdateHandle | null>();
    answers.push(answer);
    return answer.promise;
  });
  return answers;
}

/** Makes the install wait for the test, which plays the progress events. */
function installWaiting() {
  const call = { done: deferred<void>(), emit: (_event: UpdateProgressEvent) => {} };
  shell.downloadAndInstallUpdate.mockImplementation((onEvent) => {
    call.emit = (event) => act(() => onEvent(event));
    return call.done.promise;
  });
  return call;
}

async function offerAtFirstCheck(offer: UpdateHandle = OFFER) {
  shell.checkUpdate.mockResolvedValue(offer);
  renderNotice();
  await advance(FIRST_CHECK_DELAY_MS);
  expect(button()).not.toBeNull();
}

beforeEach(() => {
  vi.useFakeTimers();
  updater = null;
  shell.checkUpdate.mockReset().mockResolvedValue(null);
  shell.downloadAndInstallUpdate.mockReset().mockResolvedValue(undefined);
  shell.restart.mockReset().mockResolvedValue(undefined);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the checks", () => {
  it("run 5 s after start and every six hours from the start; with no update no button is ever shown", async () => {
    renderNotice();
    await advance(FIRST_CHECK_DELAY_MS - 1);
    expect(shell.checkUpdate).not.toHaveBeenCalled();
    await advance(1);
    expect(shell.checkUpdate).toHaveBeenCalledTimes(1);
    expect(updater?.state).toEqual({ phase: "up-to-date" });
    expect(button()).toBeNull();

    await advance(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS - 1);
    expect(shell.checkUpdate).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(shell.checkUpdate).toHaveBeenCalledTimes(2);
    await advance(CHECK_INTERVAL_MS);
    expect(shell.checkUpdate).toHaveBeenCalledTimes(3);
    expect(button()).toBeNull();
  });

  it("stop once an update is offered, and stay stopped while it installs and once it is installed", async () => {
    await offerAtFirstCheck();
    expect(updater?.state).toEqual({
      phase: "available",
      info: { version: "0.2.0", currentVersion: "0.1.0", date: "2026-12-01T10:00:00Z", notes: "- **Faster** board" },
    });
    await advance(CHECK_INTERVAL_MS * 2);
    await act(() => updater!.checkNow());
    expect(shell.checkUpdate).toHaveBeenCalledTimes(1);

    const install = installWaiting();
    fireEvent.click(button()!);
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    await advance(CHECK_INTERVAL_MS);
    expect(updater?.state.phase).toBe("downloading");
    install.done.resolve();
    await settle();
    expect(updater?.state.phase).toBe("ready");
    await advance(CHECK_INTERVAL_MS * 2);
    expect(shell.checkUpdate).toHaveBeenCalledTimes(1);
  });

  it("skip a timer that fires while a check still runs", async () => {
    const answers = checksAnswering();
    renderNotice();
    await advance(FIRST_CHECK_DELAY_MS);
    await act(() => {
      void updater!.checkNow();
    });
    await advance(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS);
    expect(answers).toHaveLength(1);
    answers[0]!.resolve(null);
    await settle();
    await advance(CHECK_INTERVAL_MS);
    expect(answers).toHaveLength(2);
  });

  it("a failed periodic check shows the exclamation icon and 'Update failed'; 'Try again' offers the update", async () => {
    renderNotice();
    await advance(FIRST_CHECK_DELAY_MS);
    expect(button()).toBeNull();
    shell.checkUpdate.mockRejectedValueOnce("the feed answered HTTP 500");
    await advance(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS);
    expect(updater?.state).toEqual({ phase: "error", message: "the feed answered HTTP 500" });
    expect(icon()).toContain("circle-alert");
    expect(dot()).toBeNull();
    fireEvent.click(button()!);
    expect(screen.getByText("Update failed")).toBeInTheDocument();
    expect(screen.getByText("Couldn't download the update. Check your connection and try again.")).toBeInTheDocument();
    expect(screen.queryByText("the feed answered HTTP 500")).toBeNull();

    shell.checkUpdate.mockResolvedValueOnce(OFFER);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(shell.checkUpdate).toHaveBeenCalledTimes(3);
    // The notice was open and stays open for the offer.
    expect(screen.getByText("Update available")).toBeInTheDocument();
    expect(dot()).not.toBeNull();
  });
});

describe("the button", () => {
  it("shows by phase with its icon, dot and colour", async () => {
    const answers = checksAnswering();
    renderNotice();
    const seen = () => ({
      shown: button() !== null,
      icon: ["circle-alert", "loader", "arrow-up"].find((name) => icon().includes(name)) ?? null,
      dot: dot() !== null,
    });
    const rows: Record<string, ReturnType<typeof seen>> = { idle: seen() };

    await advance(FIRST_CHECK_DELAY_MS);
    rows.checking = seen();
    answers[0]!.reject("offline");
    await settle();
    rows.error = seen();

    await act(() => {
      void updater!.checkNow();
    });
    answers[1]!.resolve(OFFER);
    await settle();
    rows.available = seen();

    const install = installWaiting();
    await act(() => {
      void updater!.installUpdate();
    });
    rows.downloading = seen();
    install.done.resolve();
    await settle();
    rows.ready = seen();
    expect(button()).toHaveClass("text-primary");

    expect(rows).toEqual({
      idle: { shown: false, icon: null, dot: false },
      checking: { shown: false, icon: null, dot: false },
      error: { shown: true, icon: "circle-alert", dot: false },
      available: { shown: true, icon: "arrow-up", dot: true },
      downloading: { shown: true, icon: "loader", dot: false },
      ready: { shown: true, icon: "arrow-up", dot: true },
    });
  });

  it("draws nothing outside the provider", () => {
    render(
      <WithEnglish>
        <Probe />
        <UpdateButton />
      </WithEnglish>,
    );
    expect(updater).toBeNull();
    expect(button()).toBeNull();
  });

  it("toggles the notice; Later, the cross, Escape and a press outside close it, leaving the button and its dot", async () => {
    await offerAtFirstCheck();
    const outside = document.createElement("div");
    document.body.append(outside);
    const closers: [string, () => void][] = [
      ["the button", () => fireEvent.click(button()!)],
      ["Later", () => fireEvent.click(screen.getByRole("button", { name: "Later" }))],
      ["the cross", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
      ["Escape", () => fireEvent.keyDown(window, { key: "Escape", code: "Escape" })],
      ["a press outside", () => fireEvent.mouseDown(outside)],
    ];
    for (const [name, closeIt] of closers) {
      fireEvent.click(button()!);
      expect(notice(), name).not.toBeNull();
      expect(button()).toHaveAttribute("aria-expanded", "true");
      fireEvent.mouseDown(notice()!);
      expect(notice(), `${name}: a press inside keeps it`).not.toBeNull();
      act(closeIt);
      expect(notice(), name).toBeNull();
      expect(button()).toHaveAttribute("aria-expanded", "false");
      expect(dot()).not.toBeNull();
    }
    outside.remove();
  });

  it("keeps the notice open across a retried check that fails again, and forgets it when a check finds nothing", async () => {
    const answers = checksAnswering();
    renderNotice();
    await advance(FIRST_CHECK_DELAY_MS);
    answers[0]!.reject("offline");
    await settle();
    fireEvent.click(button()!);

    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(button()).toBeNull(); // hidden while checking
    answers[1]!.reject("offline");
    await settle();
    expect(notice()).not.toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    answers[2]!.resolve(null);
    await settle();
    expect(button()).toBeNull();

    await advance(CHECK_INTERVAL_MS);
    answers[3]!.resolve(OFFER);
    await settle();
    expect(button()).not.toBeNull();
    expect(notice()).toBeNull();
  });
});

describe("the notice", () => {
  it("shows the versions and the notes as Markdown under 'What's new'", async () => {
    await offerAtFirstCheck();
    fireEvent.click(button()!);
    expect(screen.getByText("Update available")).toBeInTheDocument();
    expect(screen.getByText("0.1.0 → 0.2.0")).toBeInTheDocument();
    expect(screen.getByText("What's new")).toBeInTheDocument();
    await notesRendered();
    expect(screen.getByText("Faster").tagName).toBe("STRONG");
  });

  it.each([
    { name: "white space", body: "  \n\t" },
    { name: "no notes", body: undefined },
  ])("shows no 'What's new' for $name", async ({ body }) => {
    await offerAtFirstCheck({ version: "0.2.0", currentVersion: "0.1.0", body });
    fireEvent.click(button()!);
    expect(screen.getByText("0.1.0 → 0.2.0")).toBeInTheDocument();
    expect(screen.queryByText("What's new")).toBeNull();
    expect(screen.getByRole("button", { name: "Update now" })).toBeInTheDocument();
  });

  it("follows the download: indeterminate until a length is announced, then 333 of 1000 bytes read 33%", async () => {
    await offerAtFirstCheck();
    const install = installWaiting();
    fireEvent.click(button()!);
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    expect(screen.getByText("Downloading update…")).toBeInTheDocument();
    expect(screen.getByText("0.1.0 → 0.2.0")).toBeInTheDocument();
    expect(screen.getByText("Downloading…")).toBeInTheDocument();

    install.emit({ event: "Started", data: { contentLength: 1000 } });
    expect(screen.getByText("0%")).toBeInTheDocument();
    install.emit({ event: "Progress", data: { chunkLength: 300 } });
    install.emit({ event: "Progress", data: { chunkLength: 33 } });
    expect(screen.getByText("33%")).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "33");
    install.emit({ event: "Progress", data: { chunkLength: 900 } });
    expect(screen.getByText("100%")).toBeInTheDocument();
    install.emit({ event: "Finished" });
    expect(updater?.state).toMatchObject({ phase: "downloading", downloaded: 1233, total: 1000 });

    install.done.resolve();
    await settle();
    expect(screen.getByText("Update ready")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Restart now" }));
    expect(shell.restart).toHaveBeenCalledTimes(1);
  });

  it("stays indeterminate when the download announces no length", async () => {
    await offerAtFirstCheck();
    const install = installWaiting();
    await act(() => {
      void updater!.installUpdate();
    });
    install.emit({ event: "Started", data: {} });
    install.emit({ event: "Progress", data: { chunkLength: 500 } });
    fireEvent.click(button()!);
    expect(screen.getByText("Downloading…")).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).not.toHaveAttribute("aria-valuenow");
  });

  it("starts one install when 'Update now' is pressed twice", async () => {
    await offerAtFirstCheck();
    const install = installWaiting();
    fireEvent.click(button()!);
    const updateNow = screen.getByRole("button", { name: "Update now" });
    act(() => {
      updateNow.click();
      updateNow.click();
    });
    await act(() => updater!.installUpdate());
    expect(shell.downloadAndInstallUpdate).toHaveBeenCalledTimes(1);
    install.done.resolve();
    await settle();
    expect(updater?.state.phase).toBe("ready");
  });

  it("shows 'Update failed' after a failed install, and 'Try again' checks anew", async () => {
    await offerAtFirstCheck();
    shell.downloadAndInstallUpdate.mockRejectedValueOnce("the package's signature does not verify");
    fireEvent.click(button()!);
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    await settle();
    expect(screen.getByText("Update failed")).toBeInTheDocument();
    expect(icon()).toContain("circle-alert");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(shell.checkUpdate).toHaveBeenCalledTimes(2);
    expect(screen.getByText("Update available")).toBeInTheDocument();
  });
});
