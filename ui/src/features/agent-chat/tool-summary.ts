// One-line summaries and display names of tool calls, made once when a tool card is created. The
// fixed words are English in every language.

function argText(input: unknown, key: string): string {
  if (typeof input !== "object" || input === null || Array.isArray(input)) return "";
  const value = (input as Record<string, unknown>)[key];
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return "";
}

function hasList(input: unknown, key: string): boolean {
  return typeof input === "object" && input !== null && Array.isArray((input as Record<string, unknown>)[key]);
}

export function shortenPath(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  if (parts.length <= 2) return path;
  return `…/${parts.slice(-2).join("/")}`;
}

const FILE_TOOLS = new Set(["Read", "Write", "Edit", "MultiEdit", "NotebookEdit", "NotebookRead"]);
const REORDER_COLUMNS = ["inbox", "ready", "in_progress", "done"] as const;

export function summarizeTool(name: string, input: unknown): string {
  const arg = (key: string) => argText(input, key);
  if (name === "Bash") return arg("command") || "shell command";
  if (FILE_TOOLS.has(name)) {
    const path = arg("file_path") || arg("notebook_path");
    return path ? shortenPath(path) : name;
  }
  switch (name) {
    case "Grep":
      return arg("path") ? `${arg("pattern")} in ${shortenPath(arg("path"))}` : arg("pattern") || "search";
    case "Glob":
      return arg("pattern") || "file glob";
    case "LS":
      return arg("path") ? shortenPath(arg("path")) : "list directory";
    case "WebFetch":
      return arg("url") || "fetch URL";
    case "WebSearch":
      return arg("query") || "web search";
    case "mcp__quarn__create_issue": {
      const title = arg("title") || "new issue";
      return arg("priority") ? `${title} · P${arg("priority")}` : title;
    }
    case "mcp__quarn__update_issue": {
      const changes = [arg("status"), arg("title")].filter((part) => part !== "");
      if (changes.length > 0) return `${arg("id")} → ${changes.join(" · ")}`;
      return arg("id") || "update issue";
    }
    case "mcp__quarn__set_issue_status":
      return arg("status") ? `${arg("id")} → ${arg("status")}` : arg("id") || "set status";
    case "mcp__quarn__reorder_board": {
      const target = arg("epic") ? `${arg("epic")} sub-board` : "board";
      const columns = REORDER_COLUMNS.filter((column) => hasList(input, column));
      return columns.length > 0 ? `reorder ${target}: ${columns.join(", ")}` : `reorder ${target}`;
    }
    default:
      return arg("title") || arg("command") || arg("query") || name;
  }
}

export function toolDisplayName(name: string): string {
  if (!name.startsWith("mcp__")) return name;
  const last = name.lastIndexOf("__");
  return name.slice(last + 2).replaceAll("_", " ");
}
