import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider, useTheme } from "./theme";

function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", () => query);
  return {
    set(next: boolean) {
      dark = next;
      act(() => listeners.forEach((listener) => listener()));
    },
  };
}

function Probe() {
  const { theme, resolved, setTheme } = useTheme();
  return (
    <>
      <span data-testid="theme">{`${theme}/${resolved}`}</span>
      <button onClick={() => setTheme("light")}>light</button>
    </>
  );
}

const isDark = () => document.documentElement.classList.contains("dark");

beforeEach(() => {
  localStorage.clear();
  document.documentElement.classList.remove("dark");
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("ThemeProvider", () => {
  it("follows the system setting live with the choice system", () => {
    const system = fakeSystemScheme(false);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(screen.getByTestId("theme").textContent).toBe("system/light");
    system.set(true);
    expect(screen.getByTestId("theme").textContent).toBe("system/dark");
    expect(isDark()).toBe(true);
  });

  it("stays light with the choice light while the system turns dark, and stores the choice", () => {
    const system = fakeSystemScheme(true);
    localStorage.setItem("quarn.theme", "dark");
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(isDark()).toBe(true);
    act(() => screen.getByRole("button", { name: "light" }).click());
    system.set(true);
    expect(screen.getByTestId("theme").textContent).toBe("light/light");
    expect(isDark()).toBe(false);
    expect(localStorage.getItem("quarn.theme")).toBe("light");
  });

  it("ignores an unknown stored value and a failing storage", () => {
    fakeSystemScheme(true);
    localStorage.setItem("quarn.theme", "sepia");
    const view = render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(screen.getByTestId("theme").textContent).toBe("system/dark");
    view.unmount();

    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    act(() => screen.getByRole("button", { name: "light" }).click());
    expect(screen.getByTestId("theme").textContent).toBe("light/light");
  });

  it("refuses to be used outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useTheme must be used within a ThemeProvider");
  });
});
