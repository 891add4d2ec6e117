// Search parameters are the pages' navigation state: each listed key is kept when it holds a
// text; anything else (missing, a number, a list, an object) reads as "".

function text(search: Record<string, unknown>, key: string): string {
  const value = search[key];
  return typeof value === "string" ? value : "";
}

export interface PathSearch {
  path: string;
}

export interface IssueSearch {
  path: string;
  id: string;
}

export function validatePathSearch(search: Record<string, unknown>): PathSearch {
  return { path: text(search, "path") };
}

export function validateIssueSearch(search: Record<string, unknown>): IssueSearch {
  return { path: text(search, "path"), id: text(search, "id") };
}
