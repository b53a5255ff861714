// Paints the seven backdrop pictures of img/ (tools/assets/scenes.js) in Chromium
// and stores them as 8-bit RGB PNG. Run: node tools/assets/photos.mjs [name...]
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "./chromium.mjs";
import { encodePNG } from "./png.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const img = join(here, "..", "..", "img");

const PHOTOS = [
  ["Autumn Fireside Retreat with Sleeping Dog-3", 1677, 938],
  ["Autumn Glow by the Fireside", 1677, 938],
  ["Autumn Hygge by the Fireside-2", 1677, 938],
  ["Cosy Autumn Candlelit Living Room", 1535, 1025],
  ["Cosy Autumn Living Room Retreat-1", 1677, 938],
  ["Cosy Rustic Autumn Kitchen Glow", 1677, 938],
  ["Quilmo Autumn Smart Home Dashboard", 1676, 938],
];

// The pictures lie under a dark veil and are built into the program: dropping the
// lowest bit of each channel is invisible there and saves a third of the bytes.
const KEEP = 0xfe;

const only = process.argv.slice(2);
const { context, close } = await launchChromium();
try {
  const page = await context.newPage();
  await page.setContent("<!doctype html><title>scenes</title>");
  await page.addScriptTag({ content: readFileSync(join(here, "scenes.js"), "utf8") });
  for (const [name, w, h] of PHOTOS) {
    if (only.length && !only.includes(name)) continue;
    const b64 = await page.evaluate(
      ([name, w, h, keep]) => {
        const data = window.paintScene(name, w, h).getContext("2d").getImageData(0, 0, w, h).data;
        const rgb = new Uint8Array(w * h * 3);
        for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
          rgb[j] = data[i] & keep;
          rgb[j + 1] = data[i + 1] & keep;
          rgb[j + 2] = data[i + 2] & keep;
        }
        let s = "";
        for (let i = 0; i < rgb.length; i += 0x8000)
          s += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
        return btoa(s);
      },
      [name, w, h, KEEP]
    );
    const png = encodePNG(Buffer.from(b64, "base64"), w, h);
    writeFileSync(join(img, name + ".png"), png);
    console.log(`${name}.png: ${w}×${h}, ${png.length} bytes`);
  }
} finally {
  await close();
}
