import { I18nProvider } from "@lingui/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { preloadAgentSessions } from "./features/agent-chat";
import { api, queryKeys } from "./lib/api";
import { installContextMenuPolicy } from "./lib/context-menu";
import { CommandPaletteProvider } from "./features/search";
import { UpdaterProvider } from "./features/updates";
import { FocusRefreshProvider } from "./lib/focus-refresh";
import { i18n, loadInitialLocale } from "./lib/i18n";
import { queryClient } from "./lib/query-client";
import { ThemeProvider } from "./lib/theme";
import { preloadPagesAt, router } from "./routes/router";

async function start() {
  installContextMenuPolicy(document);

  const rootElement = document.getElementById("root");
  if (!rootElement) throw new Error("root element missing");

  const ready = Promise.all([loadInitialLocale(), preloadAgentSessions(queryClient)]);
  // The first page's code is fetched and run meanwhile, rather than once the router has mounted.
  void preloadPagesAt(router.state.location.pathname);
  // The palette and the first page ask for the application state as soon as they mount; asking now,
  // after the sessions so that their (smaller) answer comes first, lets it travel while the first
  // render is prepared. The first render waits only for the catalogue and the sessions; the
  // mounted queries find this one's answer, or join it while it is under way.
  void queryClient.prefetchQuery({ queryKey: queryKeys.appState, queryFn: api.getAppState });
  await ready;

  createRoot(rootElement).render(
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
  );
}

void start();
