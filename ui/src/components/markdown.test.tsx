import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MentionResolverValueProvider } from "../lib/mention-resolver";
import { buildMentionResolver } from "../lib/mentions";
import { WithEnglish } from "../test-utils";
import { Markdown } from "./markdown";

const resolver = buildMentionResolver([
  { id: "proj-ab12", title: "Parser crash", status: "open", priority: 1 },
  { id: "proj-9", title: "Old one", status: "closed", priority: 7 },
]);

function show(markdown: string, mentions = true, extra?: ReactNode) {
  return render(
    <WithEnglish>
      <MentionResolverValueProvider value={resolver}>
        <Markdown mentions={mentions}>{markdown}</Markdown>
        {extra}
      </MentionResolverValueProvider>
    </WithEnglish>,
  );
}

afterEach(() => {
  vi.useRealTimers();
});

describe("Markdown", () => {
  it("leaves a mention inside inline code and code blocks as code", () => {
    const { container } = show("Use `#ab12` here\n\n```\nlook at #ab12\n```");
    expect(container.querySelector("[data-mention]")).toBeNull();
    expect(container.querySelector("p code")?.textContent).toBe("#ab12");
    expect(container.querySelector("pre")?.textContent).toContain("look at #ab12");
  });

  it("turns a known mention inside bold text into a chip within the bold text", () => {
    const { container } = show("**see #AB12** now");
    const chip = container.querySelector("strong [data-mention]");
    expect(chip?.textContent).toBe("#AB12");
  });

  it("shows an unknown short id as plain text, and no chips without mentions", () => {
    expect(show("about #zz1").container.querySelector("[data-mention]")).toBeNull();
    expect(screen.getByText("about #zz1")).toBeInTheDocument();
    expect(show("about #ab12", false).container.querySelector("[data-mention]")).toBeNull();
  });

  it("shows raw HTML as text", () => {
    const { container } = show('Hello <b>bold</b> <img src="https://example.com/x.png" onerror="alert(1)">');
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toContain("<b>bold</b>");
    expect(container.textContent).toContain('<img src="https://example.com/x.png" onerror="alert(1)">');
  });

  it.each([
    ["[run](javascript:alert(1))", ""],
    ["[run](vbscript:msgbox)", ""],
    ["[docs](https://example.com/a)", "https://example.com/a"],
    ["[rel](./notes.md)", "./notes.md"],
  ])("renders %s as text with the target %j as tooltip and no link", (markdown, target) => {
    const { container } = show(markdown);
    expect(container.querySelector("a")).toBeNull();
    const link = container.querySelector("span[title]");
    expect(link?.getAttribute("title")).toBe(target);
  });

  it("draws only images carried inside the text", () => {
    const inline = "data:image/png;base64,iVBORw0KGgo=";
    const { container } = show(`![far](https://example.com/x.png) ![near](${inline})`);
    const images = [...container.querySelectorAll("img")];
    expect(images.map((image) => image.getAttribute("src"))).toEqual([inline]);
    expect(container.textContent).toContain("far");
  });

  it("renders tables, strike-through and task lists", () => {
    const { container } = show("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done");
    expect(container.querySelectorAll("td")).toHaveLength(2);
    expect(container.querySelector("del")?.textContent).toBe("gone");
    expect(container.querySelector('input[type="checkbox"]')).not.toBeNull();
  });
});

describe("MentionChip in Markdown", () => {
  it("shows the hover card after 700 ms of rest, not after 600 ms", () => {
    vi.useFakeTimers();
    const { container } = show("see #ab12");
    const chip = container.querySelector("[data-mention]")!;
    fireEvent.pointerEnter(chip);
    act(() => vi.advanceTimersByTime(600));
    fireEvent.pointerLeave(chip);
    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByRole("tooltip")).toBeNull();

    fireEvent.pointerEnter(chip);
    act(() => vi.advanceTimersByTime(700));
    const card = screen.getByRole("tooltip");
    expect(card.textContent).toContain("Parser crash");
    expect(card.textContent).toContain("P1");
    expect(card.textContent).toContain("Open");
  });
});
