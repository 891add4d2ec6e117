// The logo mark in chromium: the image the browser decodes for each place it is drawn, at the
// screen densities a user has. The header's 24 px mark must not decode the 512 px image.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WAIT_MS, startBrowser, startHost, until, type RunningBrowser, type RunningHost } from "./host";

let host: RunningHost;
let browser: RunningBrowser;

beforeAll(async () => {
  // No development root: the home page shows the onboarding card with its large mark.
  host = await startHost();
  browser = await startBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function openAt(density: number): Promise<Page> {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1000, height: 720, deviceScaleFactor: density, mobile: false });
  await page.goto(host.url);
  await page.getByRole("heading", { name: "Welcome to quarn dashboard" }).waitFor();
  return page;
}

interface Drawn {
  /** The file's name without its content hash. */
  file: string;
  fileWidth: number;
  drawnWidth: number;
}

// Built names are stem-<8 character hash>.<ext>; the hash may hold "-" and "_".
const withoutHash = (name: string) => name.replace(/-[\w-]{8}(\.\w+)$/, "$1");

/** Each logo on the page, header first: the file it was drawn from, that file's width and the drawn width. */
async function logos(page: Page): Promise<Drawn[]> {
  await until(
    () =>
      page.$$eval(
        "img[alt='quarn dashboard']",
        (images) =>
          images.length === 2 &&
          images.every((image) => (image as HTMLImageElement).complete && (image as HTMLImageElement).currentSrc !== ""),
      ),
    "both logos drawn",
  );
  const drawn = await page.$$eval("img[alt='quarn dashboard']", (images) =>
    Promise.all(
      (images as HTMLImageElement[]).map(async (image) => {
        // naturalWidth is scaled by the chosen candidate's density: the file's own width is read apart.
        const file = new Image();
        file.src = image.currentSrc;
        await file.decode();
        return {
          file: new URL(image.currentSrc).pathname.split("/").pop() ?? "",
          fileWidth: file.naturalWidth,
          drawnWidth: Math.round(image.getBoundingClientRect().width),
        };
      }),
    ),
  );
  return drawn.map((logo) => ({ ...logo, file: withoutHash(logo.file) }));
}

describe("the logo's renditions", () => {
  it.each([
    // density, header's file, onboarding's file
    [1, "quarn-dashboard-logo-on-light-96.png", "quarn-dashboard-logo-on-light-96.png"],
    [2, "quarn-dashboard-logo-on-light-96.png", "quarn-dashboard-logo-on-light.png"],
  ])(
    "at %d device pixels per CSS pixel, each mark decodes an image that fills it",
    async (density, headerFile, onboardingFile) => {
      const page = await openAt(density);
      const [header, onboarding] = await logos(page);
      expect(header!.drawnWidth).toBe(24);
      expect(onboarding!.drawnWidth).toBe(72);
      expect(header!.file).toBe(headerFile);
      expect(onboarding!.file).toBe(onboardingFile);
      for (const logo of [header!, onboarding!]) expect(logo.fileWidth).toBeGreaterThanOrEqual(logo.drawnWidth * density);
      await page.close();
    },
  );

  it("takes the dark variant's rendition when the theme turns dark", async () => {
    const page = await openAt(1);
    await page.evaluate(() => document.documentElement.classList.add("dark"));
    await until(
      async () => (await logos(page)).every((logo) => logo.file === "quarn-dashboard-logo-on-dark-96.png"),
      "the dark renditions drawn",
    );
    await page.close();
  });
});
