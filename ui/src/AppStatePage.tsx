import { useEffect, useState } from "react";
import { invoke } from "./lib/platform";

interface AppStateSummary {
  dev_root: string | null;
  projects: unknown[];
}

type Load =
  | { kind: "loading" }
  | { kind: "loaded"; state: AppStateSummary }
  | { kind: "failed"; error: string };

export function AppStatePage() {
  const [load, setLoad] = useState<Load>({ kind: "loading" });

  useEffect(() => {
    let live = true;
    invoke<AppStateSummary>("get_app_state").then(
      (state) => live && setLoad({ kind: "loaded", state }),
      (error: unknown) => live && setLoad({ kind: "failed", error: String(error) }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="mx-auto max-w-xl p-6 font-sans">
      <h1 className="mb-4 text-xl font-semibold">quarn dashboard</h1>
      {load.kind === "loading" && <p>Loading…</p>}
      {load.kind === "failed" && <p role="alert">{load.error}</p>}
      {load.kind === "loaded" && (
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
          <dt>Development root</dt>
          <dd data-testid="dev-root">{load.state.dev_root ?? "not set"}</dd>
          <dt>Projects</dt>
          <dd data-testid="project-count">{load.state.projects.length}</dd>
        </dl>
      )}
    </main>
  );
}
