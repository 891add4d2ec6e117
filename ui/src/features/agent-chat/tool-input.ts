// The agent's board-tool inputs in the shape the back end's issue writes take. The agent's schema
// names some keys differently (`type`, `acceptance_criteria`) and gives `priority` as a number;
// every key it may send has a place here, and a key that has none fails the tool instead of being
// dropped, so nothing the user approved is silently lost on the way to the tracker.
import type { CreateIssueInput, UpdateIssueInput } from "../../lib/types";

export class ToolInputError extends Error {}

type Json = Record<string, unknown>;

function asObject(tool: string, value: unknown): Json {
  if (value === null || value === undefined) return {};
  if (typeof value !== "object" || Array.isArray(value)) throw new ToolInputError(`${tool}: the arguments must be an object`);
  return value as Json;
}

function optText(tool: string, key: string, value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string") throw new ToolInputError(`${tool}: \`${key}\` must be a string`);
  return value;
}

function optPriority(tool: string, value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value === "number" && Number.isInteger(value)) return String(value);
  if (typeof value === "string") return value;
  throw new ToolInputError(`${tool}: \`priority\` must be a whole number or a string`);
}

function optTextList(tool: string, key: string, value: unknown): string[] | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value === "string") return value.split(",").map((part) => part.trim()).filter((part) => part !== "");
  if (Array.isArray(value) && value.every((item) => typeof item === "string")) return [...value];
  throw new ToolInputError(`${tool}: \`${key}\` must be a list of strings`);
}

/** The one value given under either name; both given with different values is an error. */
function either(tool: string, input: Json, names: readonly [string, string]): unknown {
  const [first, second] = names;
  const a = input[first];
  const b = input[second];
  if (a !== undefined && a !== null && b !== undefined && b !== null && a !== b)
    throw new ToolInputError(`${tool}: \`${first}\` and \`${second}\` disagree`);
  return a ?? b;
}

function refuseUnknown(tool: string, input: Json, known: ReadonlySet<string>): void {
  const unknown = Object.keys(input).filter((key) => !known.has(key));
  if (unknown.length > 0) throw new ToolInputError(`${tool}: unknown argument ${unknown.map((k) => `\`${k}\``).join(", ")}`);
}

function assign<T extends object, K extends keyof T>(target: T, key: K, value: T[K] | undefined): void {
  if (value !== undefined) target[key] = value;
}

const CREATE_KEYS = new Set([
  "title",
  "description",
  "priority",
  "type",
  "issue_type",
  "parent",
  "acceptance_criteria",
  "acceptance",
  "design",
  "notes",
  "labels",
  "deps",
]);

export function toCreateIssueInput(args: unknown): CreateIssueInput {
  const tool = "create_issue";
  const input = asObject(tool, args);
  refuseUnknown(tool, input, CREATE_KEYS);
  if (typeof input.title !== "string") throw new ToolInputError(`${tool}: \`title\` must be a string`);
  const out: CreateIssueInput = { title: input.title };
  assign(out, "description", optText(tool, "description", input.description));
  assign(out, "priority", optPriority(tool, input.priority));
  assign(out, "issue_type", optText(tool, "type", either(tool, input, ["type", "issue_type"])));
  assign(out, "parent", optText(tool, "parent", input.parent));
  assign(out, "acceptance", optText(tool, "acceptance_criteria", either(tool, input, ["acceptance_criteria", "acceptance"])));
  assign(out, "design", optText(tool, "design", input.design));
  assign(out, "notes", optText(tool, "notes", input.notes));
  assign(out, "deps", optTextList(tool, "deps", input.deps));
  assign(out, "labels", optTextList(tool, "labels", input.labels));
  return out;
}

const UPDATE_KEYS = new Set([
  "id",
  "title",
  "description",
  "priority",
  "type",
  "issue_type",
  "status",
  "parent",
  "acceptance_criteria",
  "acceptance",
  "design",
  "notes",
  "labels",
]);

export function toUpdateIssueInput(args: unknown): UpdateIssueInput {
  const tool = "update_issue";
  const input = asObject(tool, args);
  refuseUnknown(tool, input, UPDATE_KEYS);
  if (typeof input.id !== "string") throw new ToolInputError(`${tool}: \`id\` must be a string`);
  const out: UpdateIssueInput = { id: input.id };
  assign(out, "title", optText(tool, "title", input.title));
  assign(out, "description", optText(tool, "description", input.description));
  assign(out, "priority", optPriority(tool, input.priority));
  assign(out, "issue_type", optText(tool, "type", either(tool, input, ["type", "issue_type"])));
  assign(out, "status", optText(tool, "status", input.status));
  assign(out, "parent", optText(tool, "parent", input.parent));
  assign(out, "acceptance", optText(tool, "acceptance_criteria", either(tool, input, ["acceptance_criteria", "acceptance"])));
  assign(out, "design", optText(tool, "design", input.design));
  assign(out, "notes", optText(tool, "notes", input.notes));
  assign(out, "labels", optTextList(tool, "labels", input.labels));
  return out;
}

export interface StatusInput {
  id: string;
  status: string;
  reason: string | null;
}

export function toStatusInput(args: unknown): StatusInput {
  const tool = "set_issue_status";
  const input = asObject(tool, args);
  refuseUnknown(tool, input, new Set(["id", "status", "reason"]));
  if (typeof input.id !== "string") throw new ToolInputError(`${tool}: \`id\` must be a string`);
  if (typeof input.status !== "string") throw new ToolInputError(`${tool}: \`status\` must be a string`);
  return { id: input.id, status: input.status, reason: optText(tool, "reason", input.reason) ?? null };
}
