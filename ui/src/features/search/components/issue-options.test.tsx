// The issue rows of the palette: the rows in view come with the keystroke and the rest a frame
// later, and a new result list changes the rows in place.
import { render, waitFor } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import { entry } from "../test-corpus";
import { CommandList, CommandRoot } from "./command-menu";
import { IssueOptions, ROWS_IN_VIEW } from "./issue-options";
import { stubMenuLayout } from "./palette-test-support";

beforeAll(stubMenuLayout);

const results = (prefix: string, count: number) =>
  Array.from({ length: count }, (_, n) => entry({ id: `${prefix}-${n + 1}`, title: `${prefix} issue ${n + 1}` }));

function view(list: ReturnType<typeof results>) {
  return (
    <CommandRoot shouldFilter={false} label="test">
      <CommandList>
        <IssueOptions results={list} terms={["issue"]} showProject={false} onChoose={() => {}} />
      </CommandList>
    </CommandRoot>
  );
}

const rows = () => [...document.querySelectorAll<HTMLElement>("[data-issue-id]")];
const rowIds = () => rows().map((row) => row.dataset.issueId);

describe("the issue rows", () => {
  it("draw the rows in view first and all fifty after a frame, in order", async () => {
    render(view(results("qa", 50)));
    expect(rowIds()).toEqual(results("qa", ROWS_IN_VIEW).map((item) => item.issue.id));
    await waitFor(() => expect(rowIds()).toHaveLength(50));
    expect(rowIds()).toEqual(results("qa", 50).map((item) => item.issue.id));
  });

  it("change in place for a new list: the same row elements show the new issues", async () => {
    const { rerender } = render(view(results("qa", 30)));
    await waitFor(() => expect(rowIds()).toHaveLength(30));
    const before = rows();
    rerender(view(results("qb", 20)));
    expect(rows().slice(0, ROWS_IN_VIEW)).toEqual(before.slice(0, ROWS_IN_VIEW));
    expect(rowIds().slice(0, ROWS_IN_VIEW)).toEqual(results("qb", ROWS_IN_VIEW).map((item) => item.issue.id));
    await waitFor(() => expect(rowIds()).toEqual(results("qb", 20).map((item) => item.issue.id)));
    expect(rows()).toEqual(before.slice(0, 20));
  });
});
