import { I18nProvider } from "@lingui/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { preloadAgentSessions } from "./features/agent-chat";
import { queryKeys } from "./lib/api";
import type { FirstCalls } from "./lib/first-calls";
import { installContextMenuPolicy } from "./lib/context-menu";
import { CommandPaletteProvider } from "./features/search";
import { UpdaterProvider } from "./features/updates";
import { FocusRefreshProvider } from "./lib/focus-refresh";
import { i18n, loadInitialLocale } from "./lib/i18n";
import { prepareClassMerge } from "./lib/cn";
import { afterDrawWhenIdle } from "./lib/idle-after-draw";
import { queryClient } from "./lib/query-client";
import { ThemeProvider } from "./lib/theme";
import { checkedAnswer, wire } from "./lib/wire";
import { preloadPagesAt, router } from "./routes/router";

/** Renders the interface once its first page can be drawn, with the answers of the entry's calls. */
export async function startApp(first: FirstCalls): Promise<void> {
  installContextMenuPolicy(document);

  const rootElement = document.getElementById("root");
  if (!rootElement) throw new Error("root element missing");

  // The router matches the first location and fetches its page's code meanwhile, rather than once
  // it has mounted, and the first render waits for that too: a frame drawn before would show an
  // empty fallback, and React puts a delay between a fallback and the content that replaces it.
  const ready = Promise.all([
    loadInitialLocale(),
    preloadAgentSessions(queryClient, first.agentSessions),
    // A failed load is the router's to show once it renders (the error page); it never holds the
    // first render back.
    preloadPagesAt(router.state.location.pathname)
      .then(() => router.load())
      .catch(() => {}),
  ]);
  // The palette and the first page ask for the application state as soon as they mount; they find
  // the entry's call's answer here, or join it while it is under way. The first render does not
  // wait for it.
  void queryClient.prefetchQuery({
    queryKey: queryKeys.appState,
    queryFn: () => checkedAnswer("get_app_state", first.appState(), wire.appState),
  });
  await ready;
  performance.mark("quarn:first-render");

  // Rendered in this task: scheduled, the render waited behind a frame of the still empty page.
  const root = createRoot(rootElement);
  flushSync(() =>
    root.render(
      <StrictMode>
        <I18nProvider i18n={i18n}>
          <ThemeProvider>
            <QueryClientProvider client={queryClient}>
              <FocusRefreshProvider>
                <UpdaterProvider>
                  <CommandPaletteProvider>
                    <RouterProvider router={router} />
                  </CommandPaletteProvider>
                </UpdaterProvider>
              </FocusRefreshProvider>
            </QueryClientProvider>
          </ThemeProvider>
        </I18nProvider>
      </StrictMode>,
    ),
  );
  performance.mark("quarn:first-render-committed");
  afterDrawWhenIdle(prepareClassMerge);
}
