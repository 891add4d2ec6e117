// The agent back end through the browser host, for tests: a host copy with the scripted sidecar
// double beside it, and a reader of GET /events that keeps every event.
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { hostBinary, startHost, type HostSetup, type RunningHost } from "./host";

const here = path.dirname(fileURLToPath(import.meta.url));
const sidecarDouble = path.resolve(here, "../../tests/fixtures/agent-sidecar");

export interface HostEvent {
  event: string;
  payload: unknown;
}

// Reads GET /events and keeps every event; waits are bounded, never timed guesses.
export class EventStream {
  readonly events: HostEvent[] = [];
  private connected = false;
  private failure: Error | undefined;
  private wakers = new Set<() => void>();

  private constructor(private readonly controller: AbortController) {}

  static async open(host: RunningHost): Promise<EventStream> {
    const controller = new AbortController();
    const response = await fetch(`${host.origin}/events`, {
      headers: { "X-Token": host.token },
      signal: controller.signal,
    });
    if (response.status !== 200 || !response.body) throw new Error(`GET /events: HTTP ${response.status}`);
    const stream = new EventStream(controller);
    void stream.pump(response.body);
    // The host subscribes the stream before it sends its first comment, so nothing emitted after
    // this point is missed.
    await stream.until(() => stream.connected, "the stream's first comment");
    return stream;
  }

  private async pump(body: ReadableStream<Uint8Array>) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let buffer = "";
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        let end: number;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          if (block === ": connected") this.connected = true;
          const data = block
            .split("\n")
            .filter((line) => line.startsWith("data:"))
            .map((line) => line.slice(5).replace(/^ /, ""));
          if (data.length > 0) this.events.push(JSON.parse(data.join("\n")) as HostEvent);
        }
        this.wake();
      }
      this.failure = new Error("the event stream ended");
    } catch (error) {
      this.failure = error instanceof Error ? error : new Error(String(error));
    }
    this.wake();
  }

  private wake() {
    for (const waker of this.wakers) waker();
  }

  until(done: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (done()) finish(resolve);
        else if (this.failure) finish(() => reject(new Error(`waiting for ${what}: ${this.failure!.message}`)));
      };
      const timer = setTimeout(
        () => finish(() => reject(new Error(`no ${what} within ${timeoutMs} ms; events: ${JSON.stringify(this.events)}`))),
        timeoutMs,
      );
      const finish = (settle: () => void) => {
        clearTimeout(timer);
        this.wakers.delete(check);
        settle();
      };
      this.wakers.add(check);
      check();
    });
  }

  payloadsOf(name: string): unknown[] {
    return this.events.filter((e) => e.event === name).map((e) => e.payload);
  }

  /** Waits until `name` has had at least `count` events and gives them all. */
  async payloads(name: string, count: number): Promise<unknown[]> {
    await this.until(() => this.payloadsOf(name).length >= count, `${count} events of ${name}`);
    return this.payloadsOf(name);
  }

  close() {
    this.controller.abort();
  }
}

export interface AgentHost {
  host: RunningHost;
  home: string;
  /** The path of the claude tool the host finds under HOME. */
  claude: string;
  stop(): Promise<void>;
}

/**
 * Starts a copy of the host with the sidecar double beside it, under a HOME that holds a claude
 * tool (the first place the host looks, so the init line is known). `setup` may place files in the
 * application-data directory before the start and add command-line options.
 */
export async function startAgentHost(setup: Pick<HostSetup, "dataFiles" | "args"> = {}): Promise<AgentHost> {
  const binDir = mkdtempSync(path.join(tmpdir(), "quarn-e2e-agent-bin-"));
  const binary = path.join(binDir, "quarn-dashboard-host");
  copyFileSync(hostBinary, binary);
  chmodSync(binary, 0o755);
  copyFileSync(sidecarDouble, path.join(binDir, "agent-sidecar"));
  chmodSync(path.join(binDir, "agent-sidecar"), 0o755);
  const home = mkdtempSync(path.join(tmpdir(), "quarn-e2e-agent-home-"));
  mkdirSync(path.join(home, ".claude", "local"), { recursive: true });
  const claude = path.join(home, ".claude", "local", "claude");
  writeFileSync(claude, "");
  const host = await startHost({ ...setup, binary, home });
  return {
    host,
    home,
    claude,
    async stop() {
      await host.stop();
      for (const dir of [binDir, home]) rmSync(dir, { recursive: true, force: true });
    },
  };
}
