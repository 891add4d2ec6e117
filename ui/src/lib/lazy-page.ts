import { createElement, use, type ComponentType, type ReactElement } from "react";

export interface PageModule {
  component: ComponentType;
}

type LazyPage = (() => ReactElement) & { preload: () => Promise<void> };

// Pages whose code failed to load; a retry from the error page lets them load again.
const failedPages = new Set<() => void>();

/** Forgets failed page loads so that the next render fetches their code again. */
export function retryFailedPageLoads(): void {
  for (const forget of failedPages) forget();
  failedPages.clear();
}

/**
 * A page whose module is loaded on its first render (or when the router preloads it) and kept
 * afterwards. A failed load stays failed, so the error page shows it, until
 * `retryFailedPageLoads` is called.
 */
export function lazyPage(importer: () => Promise<PageModule>): LazyPage {
  let component: ComponentType | null = null;
  let error: { value: unknown } | null = null;
  let loading: Promise<void> | null = null;

  const forget = () => {
    error = null;
    loading = null;
  };

  const load = (): Promise<void> => {
    loading ??= importer().then(
      (module) => {
        component = module.component;
      },
      (failure: unknown) => {
        error = { value: failure };
        failedPages.add(forget);
      },
    );
    return loading;
  };

  const preload = async () => {
    await load();
    if (error) throw error.value;
  };

  function Page(): ReactElement {
    if (!component && !error) use(load());
    if (error) throw error.value;
    return createElement(component as ComponentType);
  }

  return Object.assign(Page, { preload });
}
