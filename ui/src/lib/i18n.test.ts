import { setupI18n, type Messages } from "@lingui/core";
import { compileMessage } from "@lingui/message-utils/compileMessage";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { deferred, type Deferred } from "../test-utils";
import { messages as german } from "../locales/de/messages";
import { messages as english } from "../locales/en/messages";
import { compileCatalogue, createLocaleSwitcher, detectLocale, type CatalogueSource, type Locale } from "./i18n";

describe("language detection", () => {
  it.each([
    { stored: "de", browser: "en-US", locale: "de" },
    { stored: "en", browser: "de-DE", locale: "en" },
    { stored: "EN", browser: "de-AT", locale: "de" },
    { stored: "fr", browser: "fr-FR", locale: "en" },
    { stored: null, browser: "de-AT", locale: "de" },
    { stored: null, browser: "DE", locale: "de" },
    { stored: null, browser: "fr-FR", locale: "en" },
    { stored: null, browser: "", locale: "en" },
    { stored: null, browser: undefined, locale: "en" },
  ])("stored $stored, web view $browser gives $locale", ({ stored, browser, locale }) => {
    expect(detectLocale(stored, browser)).toBe(locale);
  });
});

function switcher() {
  const target = setupI18n();
  target.setMessagesCompiler(compileMessage);
  const pending = new Map<Locale, Deferred<CatalogueSource>>();
  const load = vi.fn((locale: Locale) => {
    const answer = deferred<CatalogueSource>();
    pending.set(locale, answer);
    return answer.promise;
  });
  return { target, pending, load, activate: createLocaleSwitcher(target, load) };
}

describe("switching languages", () => {
  it("ends on the language chosen last when an earlier catalogue arrives later", async () => {
    const { target, pending, activate } = switcher();
    const toGerman = activate("de");
    const toEnglish = activate("en");
    pending.get("en")!.resolve({ "error.retry": "Try again" });
    await toEnglish;
    pending.get("de")!.resolve({ "error.retry": "Erneut versuchen" });
    await toGerman;
    expect(target.locale).toBe("en");
    expect(target._({ id: "error.retry", message: "Try again" })).toBe("Try again");
  });

  it("ends on the language chosen last when the catalogues arrive in order", async () => {
    const { target, pending, activate } = switcher();
    const toGerman = activate("de");
    const toEnglish = activate("en");
    pending.get("de")!.resolve({});
    pending.get("en")!.resolve({});
    await Promise.all([toGerman, toEnglish]);
    expect(target.locale).toBe("en");
  });

  it("loads each catalogue once", async () => {
    const { target, pending, load, activate } = switcher();
    const first = activate("de");
    pending.get("de")!.resolve({ "error.retry": "Erneut versuchen" });
    await first;
    const second = activate("en");
    pending.get("en")!.resolve({});
    await second;
    await activate("de");
    expect(load.mock.calls.map(([locale]) => locale)).toEqual(["de", "en"]);
    expect(target.locale).toBe("de");
  });

  it("shows the English defaults, formatted, when a catalogue cannot be loaded, and retries it later", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const { target, pending, load, activate } = switcher();
    const failing = activate("de");
    pending.get("de")!.reject(new Error("chunk missing"));
    await failing;
    expect(logged).toHaveBeenCalled();
    expect(target.locale).toBe("de");
    expect(target._({ id: "error.title", message: "Something went wrong" })).toBe("Something went wrong");
    expect(target._({ id: "archive.count", message: english["archive.count"], values: { count: 2 } })).toBe("2 archived cards");

    const retry = activate("de");
    pending.get("de")!.resolve({ "error.title": "Etwas ist schiefgelaufen" });
    await retry;
    expect(load).toHaveBeenCalledTimes(2);
    expect(target._({ id: "error.title", message: "Something went wrong" })).toBe("Etwas ist schiefgelaufen");
  });
});

describe("formatting the English defaults", () => {
  it("fetches the formatter only when a catalogue cannot be loaded, before that language is shown", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const target = setupI18n();
    const pending = new Map<Locale, Deferred<Messages>>();
    const load = (locale: Locale) => {
      const answer = deferred<Messages>();
      pending.set(locale, answer);
      return answer.promise;
    };
    const prepared = deferred<void>();
    const prepareDefaults = vi.fn(() => prepared.promise);
    const activate = createLocaleSwitcher(target, load, prepareDefaults);

    const english = activate("en");
    pending.get("en")!.resolve(compileCatalogue({ "error.retry": "Try again" }));
    await english;
    expect(prepareDefaults).not.toHaveBeenCalled();

    const failing = activate("de");
    pending.get("de")!.reject(new Error("chunk missing"));
    await vi.waitFor(() => expect(prepareDefaults).toHaveBeenCalledTimes(1));
    expect(target.locale).toBe("en"); // not switched before the defaults can be formatted
    target.setMessagesCompiler(compileMessage);
    prepared.resolve();
    await failing;
    expect(target.locale).toBe("de");
    expect(target._({ id: "ignored.heading", message: "Ignored projects ({count})", values: { count: 3 } })).toBe(
      "Ignored projects (3)",
    );
  });

  it("shows the defaults as written when the formatter cannot be fetched either", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const target = setupI18n();
    const activate = createLocaleSwitcher(
      target,
      () => Promise.reject(new Error("chunk missing")),
      () => Promise.reject(new Error("chunk missing")),
    );
    await activate("de");
    expect(target.locale).toBe("de");
    expect(target._({ id: "error.title", message: "Something went wrong" })).toBe("Something went wrong");
  });
});

// Every text in both languages, as the shipped (build-compiled) catalogues give it and as the
// catalogue sources give it when compiled by the page, with values for every placeholder.
describe("the compiled catalogues the build ships", () => {
  const sources: Record<Locale, CatalogueSource> = { en: english, de: german };
  const placeholderValues = (text: string): Record<string, unknown>[] => {
    const names = [...new Set([...text.matchAll(/\{(\w+)\s*[,}]/g)].map((match) => match[1]!))];
    const plural = new Set([...text.matchAll(/\{(\w+)\s*,\s*plural/g)].map((match) => match[1]!));
    const counts = plural.size > 0 ? [0, 1, 2, 1234] : [7];
    return counts.map((count) => Object.fromEntries(names.map((name) => [name, plural.has(name) ? count : `«${name}»`])));
  };

  it.each(["en", "de"] as const)("give the %s texts the page compiled at run time before", async (locale) => {
    const shipped = (await import(`../locales/${locale}/messages.ts?compiled`)) as { messages: Messages };
    const built = setupI18n();
    built.load(locale, shipped.messages);
    built.activate(locale);
    const compiledOnLookup = setupI18n();
    compiledOnLookup.setMessagesCompiler(compileMessage);
    compiledOnLookup.load(locale, { ...sources[locale] });
    compiledOnLookup.activate(locale);

    expect(Object.keys(shipped.messages).sort()).toEqual(Object.keys(sources[locale]).sort());
    for (const [id, text] of Object.entries(sources[locale])) {
      for (const values of placeholderValues(text)) {
        expect(built._({ id, values }), `${id} ${JSON.stringify(values)}`).toBe(compiledOnLookup._({ id, values }));
      }
    }
    expect(built._({ id: "archive.count", values: { count: 1234 } })).toBe(
      locale === "en" ? "1,234 archived cards" : "1.234 archivierte Karten",
    );
  });
});

describe("catalogues", () => {
  const format = (locale: Locale, id: string, values?: Record<string, unknown>) => {
    const target = setupI18n();
    target.load(locale, compileCatalogue(locale === "en" ? english : german));
    target.activate(locale);
    return target._({ id, values });
  };

  it("hold the same ids in English and German", () => {
    expect(Object.keys(german).sort()).toEqual(Object.keys(english).sort());
  });

  it("keep every placeholder in both languages", () => {
    const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\s*[,}]/g)].map((match) => match[1]).sort();
    for (const id of Object.keys(english)) expect(placeholders(german[id] ?? ""), id).toEqual(placeholders(english[id]!));
  });

  it.each([
    { locale: "en", count: 0, text: "No archived cards" },
    { locale: "en", count: 1, text: "1 archived card" },
    { locale: "en", count: 2, text: "2 archived cards" },
    { locale: "en", count: 1234, text: "1,234 archived cards" },
    { locale: "de", count: 0, text: "Keine archivierten Karten" },
    { locale: "de", count: 1, text: "1 archivierte Karte" },
    { locale: "de", count: 1234, text: "1.234 archivierte Karten" },
  ] as const)("$locale archive.count of $count reads $text", ({ locale, count, text }) => {
    expect(format(locale, "archive.count", { count })).toBe(text);
  });

  it("format placeholders", () => {
    expect(format("en", "update.version", { current: "0.1.0", next: "0.2.0" })).toBe("0.1.0 → 0.2.0");
    expect(format("de", "update.downloading.percent", { pct: 42 })).toBe("42 %");
  });

  it("hold every message id the views use", () => {
    const root = join(__dirname, "..");
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) {
          if (name !== "locales") walk(path);
        } else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && name !== "test-utils.tsx") {
          files.push(path);
        }
      }
    };
    walk(root);
    const used = new Map<string, string>();
    const patterns = [/\bt\(\s*"([^"]+)"/g, /(?<![-\w])id="([^"]+)"/g, /\bid:\s*"([a-zA-Z]+\.[^"]+)"/g];
    for (const file of files) {
      const source = readFileSync(file, "utf8");
      for (const pattern of patterns) for (const match of source.matchAll(pattern)) used.set(match[1]!, relative(root, file));
    }
    expect(used.size).toBeGreaterThan(0);
    for (const [id, file] of used) {
      expect(english, `${id} (${file})`).toHaveProperty([id]);
      expect(german, `${id} (${file})`).toHaveProperty([id]);
    }
  });
});
