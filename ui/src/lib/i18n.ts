// The interface's languages: detection at start, switching, and the message catalogues.
// Catalogues hold ICU message texts by dotted id; the build compiles them (the "?compiled" import,
// see vite.config.ts), so the page loads them ready to format.
import { setupI18n, type I18n, type Messages } from "@lingui/core";
import { compileMessage } from "@lingui/message-utils/compileMessage";
import { readPreference, writePreference } from "./storage";

export const SUPPORTED_LOCALES = ["en", "de"] as const;
export type Locale = (typeof SUPPORTED_LOCALES)[number];
export const FALLBACK_LOCALE: Locale = "en";
export const LOCALE_STORAGE_KEY = "quarn.locale";

/** A catalogue as written: message texts by id. */
export type CatalogueSource = Record<string, string>;
/** Loads a language's compiled catalogue. */
export type CatalogueLoader = (locale: Locale) => Promise<Messages>;

export function isSupportedLocale(value: unknown): value is Locale {
  return typeof value === "string" && (SUPPORTED_LOCALES as readonly string[]).includes(value);
}

/**
 * The stored choice when it is exactly a supported code, else the web view's language (its
 * primary subtag, lower-cased) when supported, else English.
 */
export function detectLocale(stored: string | null, browserLanguage: string | null | undefined): Locale {
  if (isSupportedLocale(stored)) return stored;
  const primary = (browserLanguage || "en").toLowerCase().split("-")[0];
  return isSupportedLocale(primary) ? primary : FALLBACK_LOCALE;
}

/** The compiled form of a catalogue, as the build makes it; the page itself never compiles one. */
export function compileCatalogue(source: CatalogueSource): Messages {
  const compiled: Messages = {};
  for (const [id, text] of Object.entries(source)) compiled[id] = compileMessage(text);
  return compiled;
}

const loadBundledCatalogue: CatalogueLoader = async (locale) => {
  const module = (await import(`../locales/${locale}/messages.ts?compiled`)) as { messages: Messages };
  return module.messages;
};

/**
 * Loads and activates catalogues on one localisation instance. When several activations overlap,
 * the one asked for last wins, whatever order their catalogues arrive in. A catalogue that fails
 * to load is logged and its language shown with the English default texts of the views, which
 * `prepareDefaults` (when given) makes formattable first.
 */
export function createLocaleSwitcher(target: I18n, load: CatalogueLoader, prepareDefaults?: () => Promise<void>) {
  const catalogues = new Map<Locale, Promise<Messages>>();
  let latestRequest = 0;

  const catalogue = (locale: Locale): Promise<Messages> => {
    let pending = catalogues.get(locale);
    if (!pending) {
      pending = load(locale);
      catalogues.set(locale, pending);
      pending.catch(() => catalogues.delete(locale)); // try again on the next request
    }
    return pending;
  };

  return async function activate(locale: Locale): Promise<void> {
    const request = ++latestRequest;
    let messages: Messages;
    try {
      messages = await catalogue(locale);
    } catch (error) {
      console.error(`loading the "${locale}" message catalogue failed; showing the English defaults`, error);
      messages = {};
      await prepareDefaults?.().catch(() => {}); // without it the defaults show as they are written
    }
    if (request !== latestRequest) return;
    target.load(locale, messages);
    target.activate(locale);
  };
}

export const i18n = setupI18n();

// The views' English default texts are shown only when a catalogue could not be loaded; the
// message compiler that formats them (placeholders, plurals) is fetched then, not at start.
async function formatDefaultTexts(): Promise<void> {
  const { compileMessage } = await import("@lingui/message-utils/compileMessage");
  i18n.setMessagesCompiler(compileMessage);
}

const activateLocale = createLocaleSwitcher(i18n, loadBundledCatalogue, formatDefaultTexts);

export function loadInitialLocale(): Promise<void> {
  const language = typeof navigator === "undefined" ? null : navigator.language;
  return activateLocale(detectLocale(readPreference(LOCALE_STORAGE_KEY), language));
}

export function switchLocale(locale: Locale): Promise<void> {
  writePreference(LOCALE_STORAGE_KEY, locale);
  return activateLocale(locale);
}
