import { lazy, Suspense } from "react";

/** The notes as they came, should the Markdown view's code fail to load. */
function PlainNotes({ children }: { children: string }) {
  return <p className="text-sm leading-relaxed whitespace-pre-wrap">{children}</p>;
}

// The Markdown view is the largest piece of the interface's code and, of the frame, only release
// notes need it: its code is fetched the first time a notice with notes is shown, not at start.
const Markdown = lazy(() =>
  import("../../components/markdown").then(
    (module) => ({ default: module.Markdown }),
    (error: unknown) => {
      console.error("loading the Markdown view failed; showing the release notes as plain text", error);
      return { default: PlainNotes };
    },
  ),
);

/** The release notes of an offered update, rendered as Markdown once its code is in. */
export function ReleaseNotes({ notes }: { notes: string }) {
  return (
    <Suspense fallback={null}>
      <Markdown>{notes}</Markdown>
    </Suspense>
  );
}
