// The text that tells the agent which issue a chat is about. It is wrapped in a tag of its own;
// that tag and a second reserved one are removed from every value taken from the issue, so no
// issue text can close the wrapper early or forge a block of its own.
import type { Issue } from "../../lib/types";

const CONTEXT_TAG = /<\s*\/?\s*quarn-dashboard-(?:issue|host)\b[^<>]*>/giu;

/**
 * Removes every opening, closing or self-closing context tag, with or without attributes, again
 * and again until nothing changes (removing one tag must not join the pieces of another).
 */
export function stripContextTags(text: string): string {
  let current = text;
  for (;;) {
    const next = current.replace(CONTEXT_TAG, "");
    if (next === current) return current;
    current = next;
  }
}

function clean(value: string | number | undefined): string {
  return stripContextTags(value === undefined ? "" : String(value));
}

/** A dependency entry as the tracker printed it: its fields are not checked on the way in. */
function blockerText(entry: unknown): string | null {
  if (typeof entry !== "object" || entry === null) return null;
  const edge = entry as Record<string, unknown>;
  const kind = edge.dependency_type ?? edge.type;
  const id = typeof edge.id === "string" ? edge.id : typeof edge.depends_on_id === "string" ? edge.depends_on_id : "";
  if (kind !== "blocks" || id === "") return null;
  const title = typeof edge.title === "string" ? ` (${clean(edge.title)})` : "";
  return clean(id) + title;
}

const SECTIONS: ReadonlyArray<readonly [string, string]> = [
  ["description", "description"],
  ["acceptance criteria", "acceptance_criteria"],
  ["design", "design"],
  ["notes", "notes"],
];

/** The issue context for an issue in the tracker's full form. */
export function buildIssueContext(issue: Issue): string {
  const id = clean(issue.id);
  const facts = [
    `id: ${id}`,
    `title: ${clean(issue.title)}`,
    `status: ${clean(issue.status)}`,
    `priority: P${clean(issue.priority)}`,
  ];
  const type = clean(issue.issue_type);
  if (type !== "") facts.push(`type: ${type}`);
  const parent = clean(issue.parent);
  if (parent !== "") facts.push(`parent: ${parent}`);
  const blockers = (issue.dependencies ?? []).map(blockerText).filter((entry): entry is string => entry !== null);
  if (blockers.length > 0) facts.push(`blocked by: ${blockers.join(", ")}`);

  let body = facts.join("\n");
  for (const [name, key] of SECTIONS) {
    const value = issue[key];
    if (typeof value !== "string" || value.trim() === "") continue;
    body += `\n${name}:\n${stripContextTags(value.trim())}`;
  }

  return [
    "<quarn-dashboard-issue>",
    "This conversation is about ONE quarn issue of this project. Discuss and",
    "refine THIS ticket with the user. To change it, use the `update_issue` tool",
    "targeting this issue's id (after the user approves the write). The issue's",
    "state at the start of this session:",
    "",
    body,
    "",
    "(This snapshot may go stale if the issue changes during the chat — use `show_issue` with id " +
      id +
      " to re-read the live ticket.)",
    "</quarn-dashboard-issue>",
  ].join("\n");
}
