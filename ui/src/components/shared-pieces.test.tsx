import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { usePrefersReducedMotion } from "../lib/media-query";
import { WithEnglish } from "../test-utils";
import { PriorityBadge, StatusBadge, priorityColorClass, priorityLabel } from "./badges";
import { COPY_FEEDBACK_MS, CopyButton } from "./copy-button";
import { Kbd } from "./kbd";
import { Logo, LogoImage } from "./logo";
import { SegmentedControl } from "./segmented-control";

afterEach(() => {
  vi.useRealTimers();
  document.documentElement.classList.remove("dark");
});

describe("badges", () => {
  it.each([
    [0, "P0", "red"],
    [3, "P3", "sky"],
    [4, "P4", "slate"],
    [7, "P7", "slate"],
    ["x", "Px", "slate"],
  ])("priority %j reads %s in %s", (priority, label, family) => {
    expect(priorityLabel(priority)).toBe(label);
    expect(priorityColorClass(priority)).toContain(`bg-${family}-500/15`);
    render(<PriorityBadge priority={priority} />);
    expect(screen.getByText(label)).toBeInTheDocument();
  });

  it.each([
    ["open", "Open", "emerald"],
    ["in_progress", "In Progress", "sky"],
    ["closed", "Closed", "muted"],
    ["deferred", "deferred", "muted"],
  ])("status %s reads %s in %s", (status, label, family) => {
    render(
      <WithEnglish>
        <StatusBadge status={status} />
      </WithEnglish>,
    );
    expect(screen.getByText(label).className).toContain(family === "muted" ? "bg-muted" : `bg-${family}-500/15`);
  });
});

describe("CopyButton", () => {
  it("shows the check mark for 1.2 s after a successful copy, never after a failed one", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValue(new Error("denied"));
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    document.execCommand = vi.fn(() => false);
    render(
      <WithEnglish>
        <CopyButton getText={() => "npm test"} />
      </WithEnglish>,
    );
    const button = screen.getByRole("button", { name: "Copy" });
    await act(async () => fireEvent.click(button));
    expect(writeText).toHaveBeenCalledWith("npm test");
    expect(button).toHaveAccessibleName("Copied");
    act(() => vi.advanceTimersByTime(COPY_FEEDBACK_MS));
    expect(button).toHaveAccessibleName("Copy");

    await act(async () => fireEvent.click(button));
    expect(document.execCommand).toHaveBeenCalledWith("copy");
    expect(button).toHaveAccessibleName("Copy");
    vi.unstubAllGlobals();
  });
});

describe("LogoImage", () => {
  it("swaps the image as soon as the document's dark class changes", async () => {
    render(<LogoImage />);
    const image = screen.getByAltText("quarn dashboard");
    expect(image.getAttribute("src")).toContain("on-light");
    await act(async () => {
      document.documentElement.classList.add("dark");
      await Promise.resolve();
    });
    expect(image.getAttribute("src")).toContain("on-dark");
  });
});

describe("Logo", () => {
  it.each([
    [
      "the header's logo, without classes of its own",
      <Logo key="a" />,
      "inline-flex items-center",
      "object-contain size-[1.5em]",
    ],
    [
      "a logo whose classes override the mark's",
      <Logo key="b" className="flex text-5xl" />,
      "items-center flex text-5xl",
      "object-contain size-[1.5em]",
    ],
    [
      "an image whose classes override the image's",
      <LogoImage key="c" className="object-cover size-4" />,
      null,
      "object-cover size-4",
    ],
  ])("%s", (_, element, wrapperClasses, imageClasses) => {
    const { container } = render(element);
    const image = screen.getByAltText("quarn dashboard");
    expect(image.className).toBe(imageClasses);
    if (wrapperClasses !== null) expect((container.firstChild as HTMLElement).className).toBe(wrapperClasses);
  });
});

describe("Kbd", () => {
  const keyCap =
    "pointer-events-none inline-flex h-5 min-w-5 items-center justify-center rounded bg-muted px-1 font-sans text-[11px] font-medium text-muted-foreground select-none";
  it.each([
    ["without classes of its own, its classes as written", undefined, keyCap],
    ["a caller's class added", "ml-auto", `${keyCap} ml-auto`],
    ["a caller's padding in place of its own", "px-2", `${keyCap.replace(" px-1", "")} px-2`],
  ])("%s", (_, className, expected) => {
    render(<Kbd className={className}>K</Kbd>);
    expect(screen.getByText("K").className).toBe(expected);
  });
});

describe("SegmentedControl", () => {
  it("reports the pressed option and calls back also for the selected one", () => {
    const onChange = vi.fn();
    render(
      <SegmentedControl
        options={[
          { value: "en", label: "EN" },
          { value: "de", label: "DE", title: "Deutsch" },
        ]}
        value="en"
        onChange={onChange}
      />,
    );
    expect(screen.getByRole("button", { name: "EN" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "DE" })).toHaveAttribute("aria-pressed", "false");
    expect(screen.getByRole("button", { name: "DE" })).toHaveAttribute("title", "Deutsch");
    fireEvent.click(screen.getByRole("button", { name: "EN" }));
    fireEvent.click(screen.getByRole("button", { name: "DE" }));
    expect(onChange.mock.calls).toEqual([["en"], ["de"]]);
  });
});

describe("usePrefersReducedMotion", () => {
  it("follows the system setting while the interface runs", () => {
    let reduce = false;
    const listeners = new Set<() => void>();
    vi.stubGlobal("matchMedia", (query: string) => ({
      get matches() {
        return query === "(prefers-reduced-motion: reduce)" && reduce;
      },
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    }));
    const { result } = renderHook(() => usePrefersReducedMotion());
    expect(result.current).toBe(false);
    reduce = true;
    act(() => listeners.forEach((listener) => listener()));
    expect(result.current).toBe(true);
    vi.unstubAllGlobals();
  });
});
