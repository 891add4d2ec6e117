import { I18nProvider } from "@lingui/react";
import { setupI18n, type I18n } from "@lingui/core";
import { compileMessage } from "@lingui/message-utils/compileMessage";
import type { ReactNode } from "react";
import { compileCatalogue } from "./lib/i18n";
import { messages as english } from "./locales/en/messages";

/** A localisation instance with the English catalogue active. */
export function englishI18n(): I18n {
  const instance = setupI18n();
  instance.setMessagesCompiler(compileMessage);
  instance.load("en", compileCatalogue(english));
  instance.activate("en");
  return instance;
}

export function WithEnglish({ children }: { children: ReactNode }) {
  return <I18nProvider i18n={englishI18n()}>{children}</I18nProvider>;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
