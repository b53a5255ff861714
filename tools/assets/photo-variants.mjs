// Makes the smaller forms of the backdrop pictures that the page asks for: WebP and
// AVIF, at full size for wide screens and 800 pixels wide for phones, beside each
// PNG in img/ ("<name>.webp", "<name>-800.webp", "<name>.avif", "<name>-800.avif").
// The PNGs stay the originals (tools/assets/photos.mjs paints them) and keep their
// addresses. Needs Debian's webp and libavif-bin. Run after photos.mjs:
//   node tools/assets/photo-variants.mjs [name...]
import { execFileSync } from "node:child_process";
import { readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const img = join(here, "..", "..", "img");

// The pictures lie under a dark veil, so moderate qualities look the same as the
// PNG there; the narrow form serves phones up to three device pixels per CSS pixel
// of a blurred backdrop.
const NARROW = 800;
const WEBP = ["-quiet", "-q", "75", "-m", "6", "-metadata", "none"];
const AVIF = ["--min", "28", "--max", "38", "-s", "4", "-j", "1", "--ignore-exif", "--ignore-xmp"];

const run = (cmd, args) => execFileSync(cmd, args, { stdio: ["ignore", "ignore", "inherit"] });

const only = process.argv.slice(2);
const kb = (f) => `${(statSync(f).size / 1024).toFixed(1)} KB`;
for (const file of readdirSync(img).sort()) {
  if (!file.endsWith(".png")) continue;
  const name = file.slice(0, -4);
  if (only.length && !only.includes(name)) continue;
  const png = join(img, file);
  const base = join(img, name);
  run("cwebp", [...WEBP, png, "-o", `${base}.webp`]);
  run("cwebp", [...WEBP, "-resize", String(NARROW), "0", png, "-o", `${base}-${NARROW}.webp`]);
  // avifenc has no resize of its own: the narrow AVIF is encoded from a lossless
  // narrow copy (scaled by cwebp, decoded back to PNG by dwebp).
  const narrowPng = join(tmpdir(), `photo-variants-${process.pid}.png`);
  try {
    run("cwebp", ["-quiet", "-lossless", "-resize", String(NARROW), "0", png, "-o", `${narrowPng}.webp`]);
    run("dwebp", ["-quiet", `${narrowPng}.webp`, "-o", narrowPng]);
    run("avifenc", [...AVIF, png, `${base}.avif`]);
    run("avifenc", [...AVIF, narrowPng, `${base}-${NARROW}.avif`]);
  } finally {
    rmSync(narrowPng, { force: true });
    rmSync(`${narrowPng}.webp`, { force: true });
  }
  console.log(
    `${name}: png ${kb(png)}, webp ${kb(`${base}.webp`)} / ${kb(`${base}-${NARROW}.webp`)}, ` +
      `avif ${kb(`${base}.avif`)} / ${kb(`${base}-${NARROW}.avif`)}`
  );
}
