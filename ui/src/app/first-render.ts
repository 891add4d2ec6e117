// When the interface's first render may start. It needs its inputs (the language, the stored chats'
// summaries, the first page's code); it also waits a little for the application state, which was
// asked for at the same time and usually follows within a few milliseconds: the first page then
// draws once, with what it shows, instead of drawing a loading note and then everything again
// moments later, two renders and two layouts on the start's busiest path.

/** How long the first render waits for the application state once its own inputs are in place. */
export const STATE_PATIENCE_MS = 400;

/**
 * Resolves once `inputs` has resolved and then `state` has settled (either way) or `patienceMs`
 * has passed, whichever comes first. Rejects only when `inputs` rejects.
 */
export async function firstRenderReady(
  inputs: Promise<unknown>,
  state: Promise<unknown>,
  patienceMs: number = STATE_PATIENCE_MS,
): Promise<void> {
  const settled = state.then(
    () => undefined,
    () => undefined,
  );
  await inputs;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const patience = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, patienceMs);
  });
  try {
    await Promise.race([settled, patience]);
  } finally {
    clearTimeout(timer);
  }
}
