// @vitest-environment node
// The grouping runs in local time. Node takes its time zone from TZ when the process starts, so
// the grouping tests run again in child processes, one per zone, each started with its own TZ.
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiRoot = path.resolve(here, "../../..");
const vitest = path.join(uiRoot, "node_modules/vitest/vitest.mjs");
const testFile = path.relative(uiRoot, path.join(here, "grouping.test.ts"));

const ZONES = ["UTC", "America/New_York", "Pacific/Pago_Pago", "Europe/Berlin", "Asia/Tokyo", "Pacific/Kiritimati"];

function runIn(zone: string): Promise<{ code: number | null; output: string }> {
  const env: NodeJS.ProcessEnv = { ...process.env, TZ: zone, NO_COLOR: "1" };
  delete env.FORCE_COLOR;
  // The child is a vitest run of its own, not a worker of this one.
  for (const key of Object.keys(env)) if (key.startsWith("VITEST") || key === "TEST") delete env[key];
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [vitest, "run", testFile, "--reporter=verbose"], {
      cwd: uiRoot,
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    child.stdout.on("data", (chunk: Buffer) => (output += chunk.toString()));
    child.stderr.on("data", (chunk: Buffer) => (output += chunk.toString()));
    child.once("error", reject);
    child.once("close", (code) => resolve({ code, output }));
  });
}

// Each child is a whole vitest start: two at a time keep a loaded machine from starving them.
async function runInEvery(zones: string[]) {
  const results: { zone: string; code: number | null; output: string }[] = [];
  for (let i = 0; i < zones.length; i += 2) {
    const pair = zones.slice(i, i + 2);
    results.push(...(await Promise.all(pair.map(async (zone) => ({ zone, ...(await runIn(zone)) })))));
  }
  return results;
}

describe("archive grouping in several time zones", () => {
  // Generous: the bound only tells a hung child from one slowed by a loaded machine.
  it("passes its tests in every zone, including the zone-dependent ones", { timeout: 600_000 }, async () => {
    const results = await runInEvery(ZONES);
    for (const { zone, code, output } of results) {
      expect(code, `${zone}:\n${output}`).toBe(0);
      // The zone-dependent case ran rather than being skipped.
      expect(output, zone).toMatch(new RegExp(`✓ .*in ${zone.replace("/", "\\/")}`));
    }
  });
});
