// The README's pictures of the overview on a phone and on a desktop, taken from a
// running demo: node tools/assets/readme-shots.mjs BASE_URL OUT_DIR
import { join } from "node:path";
import { launchChromium } from "./chromium.mjs";

const [base, out] = process.argv.slice(2);
if (!base || !out) {
  console.error("usage: readme-shots.mjs BASE_URL OUT_DIR");
  process.exit(2);
}
const sizes = [
  {
    name: "overview-phone",
    device: { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true },
  },
  { name: "overview-desktop", device: { viewport: { width: 1366, height: 900 } } },
];
for (const { name, device } of sizes) {
  const { context, close } = await launchChromium({ locale: "en-GB", device });
  try {
    const page = await context.newPage();
    await page.goto(base + "/", { waitUntil: "load" });
    // Every card with its plan in words, and the fonts in place.
    await page.waitForFunction(
      () => document.querySelector(".card") && document.fonts.status === "loaded",
      null,
      {
        timeout: 15000,
      }
    );
    await page.waitForTimeout(1500);
    const path = join(out, name + ".jpg");
    await page.screenshot({ path, type: "jpeg", quality: 72 });
    console.log("wrote " + path);
  } finally {
    await close();
  }
}
