// Text sent to the back end must be well-formed UTF-16: a lone surrogate (from a title cut inside
// a pair, or pasted text) has no UTF-8 form, and the back end's reader would refuse the call.

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function wellFormedText(text: string): string {
  const native = (text as unknown as { toWellFormed?: () => string }).toWellFormed;
  return native ? native.call(text) : text.replace(LONE_SURROGATE, "\uFFFD");
}

/** A copy of a JSON value with every string (object keys included) made well-formed. */
export function wellFormed<T>(value: T): T {
  if (typeof value === "string") return wellFormedText(value) as T;
  if (Array.isArray(value)) return value.map((item) => wellFormed(item)) as T;
  if (typeof value === "object" && value !== null) {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      if (item !== undefined) out[wellFormedText(key)] = wellFormed(item);
    }
    return out as T;
  }
  return value;
}
