// Starts Debian's Chromium through playwright-core for the asset scripts and the
// browser tests: headless, no sandbox (it runs as root in CI), no traffic of its
// own (updates, sync, QUIC), and a fresh profile that is removed on close.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM_BIN || "/usr/bin/chromium";

// `locale` (such as "en-US") is the browser's own language and the one pages see;
// `ignoreHTTPSErrors` accepts certificates it does not know (a dashboard's own);
// `device` holds the context's options for a device such as a phone (hasTouch,
// isMobile, viewport).
export async function launchChromium({ locale, ignoreHTTPSErrors = false, device = {} } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "brasolo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...(locale ? ["--lang=" + locale] : []),
    ],
    ...(locale ? { locale } : {}),
    ignoreHTTPSErrors,
    ...device,
  });
  const close = async () => {
    await context.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}
