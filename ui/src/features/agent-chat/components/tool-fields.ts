// What a tool card shows of a call: its input as labelled fields, its result as text, and the
// headline of an approval. Pure; the card renders these.

export interface ToolField {
  key: string;
  value: string;
  block: boolean;
}

/** Message id and English text of a field's label; any other key is shown as itself. */
export const TOOL_FIELD_LABELS: Readonly<Record<string, readonly [string, string]>> = {
  title: ["agent.tool.field.title", "Title"],
  type: ["agent.tool.field.type", "Type"],
  priority: ["agent.tool.field.priority", "Priority"],
  parent: ["agent.tool.field.parent", "Parent"],
  labels: ["agent.tool.field.labels", "Labels"],
  description: ["agent.tool.field.description", "Description"],
  design: ["agent.tool.field.design", "Design"],
  acceptance: ["agent.tool.field.acceptance", "Acceptance criteria"],
  notes: ["agent.tool.field.notes", "Notes"],
  id: ["agent.tool.field.id", "ID"],
  status: ["agent.tool.field.status", "Status"],
  reason: ["agent.tool.field.reason", "Reason"],
  json: ["agent.tool.field.arguments", "Arguments"],
};

type Translate = (id: string, message: string) => string;

export function toolFieldLabel(key: string, t: Translate): string {
  const known = Object.hasOwn(TOOL_FIELD_LABELS, key) ? TOOL_FIELD_LABELS[key] : undefined;
  return known ? t(known[0], known[1]) : key;
}

function pretty(value: unknown): string {
  try {
    const text = JSON.stringify(value, null, 2);
    if (text !== undefined) return text;
  } catch {
    // a cycle or a BigInt: fall back to the plain text form
  }
  return String(value);
}

function scalarText(value: unknown): string {
  if (typeof value === "string") return value.trim();
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return "";
}

function labelsText(value: unknown): string {
  if (Array.isArray(value))
    return value
      .map((item) => scalarText(item))
      .filter((item) => item !== "")
      .join(", ");
  return typeof value === "string" ? value.trim() : "";
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// One shown field: the key it is labelled with and the input keys it may be read from, in order.
interface FieldRule {
  key: string;
  from: readonly string[];
  block: boolean;
  format?: (value: unknown) => string;
}

const priorityText = (value: unknown) => {
  const text = scalarText(value);
  return text === "" ? "" : `P${text}`;
};

const inline = (key: string, from: readonly string[] = [key], format?: FieldRule["format"]): FieldRule => ({
  key,
  from,
  block: false,
  format,
});
const block = (key: string, from: readonly string[] = [key]): FieldRule => ({ key, from, block: true });

const TOOL_FIELDS: Readonly<Record<string, readonly FieldRule[]>> = {
  mcp__quarn__create_issue: [
    inline("title"),
    inline("type", ["issue_type", "type"]),
    inline("priority", ["priority"], priorityText),
    inline("parent"),
    inline("labels", ["labels"], labelsText),
    block("description"),
    block("design"),
    block("acceptance", ["acceptance_criteria"]),
    block("notes"),
  ],
  mcp__quarn__update_issue: [
    inline("id"),
    inline("status"),
    inline("title"),
    inline("priority", ["priority"], priorityText),
    inline("type", ["issue_type", "type"]),
    inline("parent"),
    inline("labels", ["labels"], labelsText),
    block("description"),
    block("design"),
    block("acceptance", ["acceptance_criteria"]),
    block("notes"),
  ],
  mcp__quarn__set_issue_status: [inline("id"), inline("status"), block("reason")],
};

function fallbackFields(input: unknown): ToolField[] {
  if (input === undefined || input === null) return [];
  if (isObject(input) && Object.keys(input).length === 0) return [];
  return [{ key: "json", value: pretty(input), block: true }];
}

/**
 * The input of a call as fields. The board's write tools show the keys their form knows, each from
 * the first of its input keys that gives a value; every other input, and a board write whose known
 * keys are all empty, is shown as one block of JSON.
 */
export function toolInputFields(name: string, input: unknown): ToolField[] {
  const specs = Object.hasOwn(TOOL_FIELDS, name) ? TOOL_FIELDS[name] : undefined;
  if (!specs || !isObject(input)) return fallbackFields(input);

  const fields: ToolField[] = [];
  for (const spec of specs) {
    const format = spec.format ?? scalarText;
    const value = spec.from.map((key) => format(input[key])).find((text) => text !== "");
    if (value !== undefined) fields.push({ key: spec.key, value, block: spec.block });
  }
  return fields.length > 0 ? fields : fallbackFields(input);
}

/** A result as text: a string trimmed, anything else pretty-printed; nothing, "{}" and "[]" give "". */
export function toolResultText(result: unknown): string {
  if (result === undefined || result === null) return "";
  if (typeof result === "string") return result.trim();
  const text = pretty(result);
  return text === "{}" || text === "[]" ? "" : text;
}

const FILE_EDIT_TOOLS = new Set(["Write", "Edit", "MultiEdit", "NotebookEdit"]);

export function approvalTitle(name: string, t: Translate): string {
  switch (name) {
    case "mcp__quarn__create_issue":
      return t("agent.tool.approve.create", "Claude wants to create an issue");
    case "mcp__quarn__update_issue":
      return t("agent.tool.approve.update", "Claude wants to update an issue");
    case "mcp__quarn__reorder_board":
      return t("agent.tool.approve.reorder", "Claude wants to reorder the board");
    case "mcp__quarn__set_issue_status":
      return t("agent.tool.approve.move", "Claude wants to move a card");
    case "Bash":
      return t("agent.tool.approve.shell", "Claude wants to run a shell command");
    default:
      return FILE_EDIT_TOOLS.has(name)
        ? t("agent.tool.approve.file", "Claude wants to edit a file")
        : t("agent.tool.approve.tool", "Claude wants to use a tool");
  }
}
