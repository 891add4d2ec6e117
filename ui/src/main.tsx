// The entry: it sends the first screen's calls, then loads the rest of the interface, which the
// page's preload hints have been fetching meanwhile.
import { startFirstCalls } from "./lib/first-calls";

const first = startFirstCalls();
// Marks of the start's steps, for the start-up trace of the desktop window.
performance.mark("quarn:start-requested");

import("./app-start").then(
  ({ startApp }) => startApp(first),
  (error: unknown) => {
    console.error("the interface could not be loaded", error);
    const root = document.getElementById("root");
    if (root) root.textContent = `The interface could not be loaded: ${error instanceof Error ? error.message : String(error)}`;
  },
);
