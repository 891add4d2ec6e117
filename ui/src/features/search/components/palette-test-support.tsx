// What the palette's tests share: jsdom stand-ins for the layout the command menu calls, and the
// providers a palette runs under in the application.
import type { I18n } from "@lingui/core";
import { I18nProvider } from "@lingui/react";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { RouterProvider, type AnyRouter } from "@tanstack/react-router";
import { render } from "@testing-library/react";
import { CommandPaletteProvider } from "./palette-provider";

/** jsdom lays nothing out; the command menu scrolls the highlighted entry into view and observes sizes. */
export function stubMenuLayout() {
  Element.prototype.scrollIntoView ??= () => {};
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

export function renderWithPaletteProviders(i18n: I18n, client: QueryClient, router: AnyRouter) {
  return render(
    <I18nProvider i18n={i18n}>
      <QueryClientProvider client={client}>
        <CommandPaletteProvider>
          <RouterProvider router={router} />
        </CommandPaletteProvider>
      </QueryClientProvider>
    </I18nProvider>,
  );
}
