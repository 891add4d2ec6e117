import { describe, expect, it } from "vitest";
import { isTypingTarget } from "./use-shortcut";

describe("isTypingTarget", () => {
  const element = (html: string) => {
    document.body.innerHTML = html;
    return document.querySelector("#target");
  };
  it.each([
    ['<button id="target">go</button>', false],
    ['<input id="target">', true],
    ['<textarea id="target"></textarea>', true],
    ['<select id="target"></select>', true],
    ['<div contenteditable="true"><p><span id="target">x</span></p></div>', true],
    ['<div contenteditable="false"><span id="target">x</span></div>', false],
    ['<div role="textbox" tabindex="0"><p id="target">typed</p></div>', true],
    ['<div role="dialog"><p id="target">text</p></div>', false],
  ])("%s: %s", (html, typing) => {
    expect(isTypingTarget(element(html))).toBe(typing);
  });
});
