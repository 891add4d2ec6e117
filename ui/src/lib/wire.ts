// Checks of the back end's answers where they enter the interface, so that the rest of it may trust
// the types of ./types. An answer of another shape is refused with a text naming the first value
// that is wrong. The tracker's issue objects are read loosely: an element of an issue list that is
// not an object with a text `id` is left out, and a field of ours of another type counts as absent.
import type { AppState, ArchivedSessionSummary, Issue, IssueCache, IssueWriteResult, Project, ScoredId } from "./types";

class MalformedAnswer extends Error {}

type Check<T> = (value: unknown, at: string) => T;

function fail(at: string, expected: string): never {
  throw new MalformedAnswer(`${at} is not ${expected}`);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text: Check<string> = (value, at) => (typeof value === "string" ? value : fail(at, "a text"));
const number: Check<number> = (value, at) => (typeof value === "number" ? value : fail(at, "a number"));

function nullable<T>(check: Check<T>): Check<T | null> {
  return (value, at) => (value === null ? null : check(value, at));
}

function objectAt(value: unknown, at: string): Record<string, unknown> {
  return isObject(value) ? value : fail(at, "an object");
}

function listOf<T>(check: Check<T>): Check<T[]> {
  return (value, at) => {
    if (!Array.isArray(value)) fail(at, "a list");
    value.forEach((item, index) => check(item, `${at}[${index}]`));
    return value as T[];
  };
}

const ISSUE_TEXT_FIELDS = ["title", "status", "issue_type", "parent", "description", "created_at", "updated_at", "closed_at"];

function hasForeignField(issue: Record<string, unknown>): boolean {
  for (const key of ISSUE_TEXT_FIELDS) if (key in issue && typeof issue[key] !== "string") return true;
  return (
    ("priority" in issue && typeof issue.priority !== "number") || ("dependencies" in issue && !Array.isArray(issue.dependencies))
  );
}

/** The issue the tracker printed, its fields of another type left out; null for anything but an issue. */
export function looseIssue(value: unknown): Issue | null {
  if (!isObject(value) || typeof value.id !== "string") return null;
  if (!hasForeignField(value)) return value as Issue;
  const issue: Record<string, unknown> = { ...value };
  for (const key of ISSUE_TEXT_FIELDS) if (key in issue && typeof issue[key] !== "string") delete issue[key];
  if ("priority" in issue && typeof issue.priority !== "number") delete issue.priority;
  if ("dependencies" in issue && !Array.isArray(issue.dependencies)) delete issue.dependencies;
  return issue as Issue;
}

const issue: Check<Issue> = (value, at) => looseIssue(value) ?? fail(at, "an issue with a text id");

/** The list as it came when every element is an issue, else a new list of its issues. */
function issueList(value: unknown, at: string): Issue[] {
  if (!Array.isArray(value)) fail(at, "a list");
  const issues = value.map(looseIssue);
  const unchanged = issues.every((item, index) => item !== null && item === value[index]);
  return unchanged ? (value as Issue[]) : issues.filter((item): item is Issue => item !== null);
}

const issueCache: Check<IssueCache> = (value, at) => {
  const cache = objectAt(value, at);
  text(cache.fetched_at, `${at}.fetched_at`);
  const issues = issueList(cache.issues, `${at}.issues`);
  listOf(text)(cache.blocked_ids, `${at}.blocked_ids`);
  listOf(text)(cache.archived_ids, `${at}.archived_ids`);
  // `order` is the board's stored layout, held by the back end without interpretation; the board
  // model reads it loosely.
  return (issues === cache.issues ? cache : { ...cache, issues }) as unknown as IssueCache;
};

const project: Check<Project> = (value, at) => {
  const entry = objectAt(value, at);
  text(entry.name, `${at}.name`);
  text(entry.path, `${at}.path`);
  return entry as unknown as Project;
};

const appState: Check<AppState> = (value, at) => {
  const state = objectAt(value, at);
  nullable(text)(state.dev_root, `${at}.dev_root`);
  listOf(project)(state.projects, `${at}.projects`);
  listOf(text)(state.ignored, `${at}.ignored`);
  const caches = objectAt(state.issues, `${at}.issues`);
  let changed = false;
  const checked: Record<string, IssueCache> = {};
  for (const [path, cache] of Object.entries(caches)) {
    checked[path] = issueCache(cache, `${at}.issues[${JSON.stringify(path)}]`);
    changed ||= checked[path] !== cache;
  }
  return (changed ? { ...state, issues: checked } : state) as unknown as AppState;
};

const issueWriteResult: Check<IssueWriteResult> = (value, at) => {
  const result = objectAt(value, at);
  text(result.id, `${at}.id`);
  const cache = issueCache(result.cache, `${at}.cache`);
  return (cache === result.cache ? result : { ...result, cache }) as unknown as IssueWriteResult;
};

const scoredId: Check<ScoredId> = (value, at) => {
  const hit = objectAt(value, at);
  text(hit.id, `${at}.id`);
  number(hit.score, `${at}.score`);
  return hit as unknown as ScoredId;
};

const archivedSessionSummary: Check<ArchivedSessionSummary> = (value, at) => {
  const row = objectAt(value, at);
  text(row.uid, `${at}.uid`);
  number(row.archivedAt, `${at}.archivedAt`);
  number(row.messageCount, `${at}.messageCount`);
  nullable(number)(row.cost, `${at}.cost`);
  nullable(text)(row.sdkSessionId, `${at}.sdkSessionId`);
  nullable(text)(row.title, `${at}.title`);
  nullable(number)(row.updatedAt, `${at}.updatedAt`);
  return row as unknown as ArchivedSessionSummary;
};

export const wire = {
  text,
  appState,
  issueCache,
  issue,
  issueWriteResult,
  scoredIds: listOf(scoredId),
  archivedSessionSummaries: listOf(archivedSessionSummary),
};

/**
 * `answer` checked by `check`: the value to trust, or a rejection with a text that names the
 * command and what is wrong. A failure of the command itself passes through unchanged.
 */
export async function checkedAnswer<T>(command: string, answer: Promise<unknown>, check: Check<T>): Promise<T> {
  const value = await answer;
  try {
    return check(value, "the answer");
  } catch (error) {
    if (!(error instanceof MalformedAnswer)) throw error;
    return Promise.reject(`${command} gave an answer the interface cannot read: ${error.message}`);
  }
}
