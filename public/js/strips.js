// Picker strips: a sideways-scrolling row of names with arrows, for zones and
// stored profiles.
import { $, $$, ICON, PickTab, WireTabKeys } from "./dom.js";
import { Esc } from "./format.js";
import { Devices, SelectZone, SelectedZone } from "./state.js";

function stripEdges(box) {
  const row = $(".strip-row", box);
  if (!row) return;
  box.classList.toggle("can-left", row.scrollLeft > 2);
  box.classList.toggle("can-right", row.scrollLeft + row.clientWidth < row.scrollWidth - 2);
}

// Fills `box` with a button per name; onPick(name) runs on a click. The same names
// again leave the strip as it is.
export function BuildStrip(box, names, onPick) {
  const key = names.join("|");
  if (box.stripKey === key) return; // unchanged: keep the scroll position
  box.stripKey = key;
  if (box.stripObserver) box.stripObserver.disconnect();
  const buttons = names.map(
    (n) => `<button role="tab" aria-selected="false" data-z="${Esc(n)}">${Esc(n)}</button>`
  );
  box.innerHTML =
    `<button class="strip-arrow left" aria-label="Scroll left">${ICON.left}</button>` +
    `<div class="strip-row" role="tablist">${buttons.join("")}</div>` +
    `<button class="strip-arrow right" aria-label="Scroll right">${ICON.right}</button>`;
  const row = $(".strip-row", box);
  const scrollBy = (dir) => row.scrollBy({ left: dir * 0.7 * row.clientWidth, behavior: "smooth" });
  $(".strip-arrow.left", box).addEventListener("click", () => scrollBy(-1));
  $(".strip-arrow.right", box).addEventListener("click", () => scrollBy(1));
  row.addEventListener("click", (e) => {
    const b = e.target.closest("[data-z]");
    if (b) onPick(b.dataset.z);
  });
  WireTabKeys(row);
  row.addEventListener("scroll", () => stripEdges(box), { passive: true });
  box.stripObserver = new ResizeObserver(() => stripEdges(box));
  box.stripObserver.observe(row);
  stripEdges(box);
}

const STRIP_MARGIN = 48; // a picked name is scrolled at least this far inside the row

// Marks `name` as picked and scrolls it into the row.
export function SyncStrip(box, name) {
  const buttons = $$("[data-z]", box);
  const picked = buttons.find((b) => b.dataset.z === name) || null;
  PickTab(buttons, picked);
  for (const b of buttons) b.classList.toggle("active", b === picked);
  if (!picked) return;
  const row = picked.parentElement;
  const left = picked.offsetLeft;
  const right = left + picked.offsetWidth;
  if (left < row.scrollLeft + STRIP_MARGIN) {
    row.scrollTo({ left: Math.max(0, left - STRIP_MARGIN), behavior: "smooth" });
  } else if (right > row.scrollLeft + row.clientWidth - STRIP_MARGIN) {
    row.scrollTo({ left: right - row.clientWidth + STRIP_MARGIN, behavior: "smooth" });
  }
}

export function SyncZoneStrips() {
  SyncStrip($("#zonestrip"), SelectedZone());
  SyncStrip($("#schedstrip"), SelectedZone());
}

// The zone strip of the Zones or the Schedules tab: a button per zone of the status,
// both strips showing the one picked zone; picking one runs onPick().
export function ZoneStrip(box, onPick) {
  BuildStrip(
    box,
    Devices().map((d) => d.ZONE_NAME),
    (n) => {
      SelectZone(n);
      SyncZoneStrips();
      onPick();
    }
  );
  SyncZoneStrips();
}
