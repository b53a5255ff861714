// How old the data on screen is: "updated 14:03:12" while it is under a minute
// old, then "2 min ago", "1 h ago", "3 d ago", in every .dataage element; and
// whether it is stale, that is older than two status refresh periods (the zone
// cards and the zone view then mark their readings). The text keeps itself
// current with one timer, set for the next moment it changes and stopped while
// the page is hidden.
import { $$ } from "./dom.js";
import { Pad2 } from "./format.js";
import { CollectedAt, OnStatus, REFRESH_MS, Status } from "./state.js";

const MIN_MS = 60000;
const HOUR_MS = 60 * MIN_MS;
const DAY_MS = 24 * HOUR_MS;
export const STALE_MS = 2 * REFRESH_MS;

let timer = 0;
let stale = false;
const staleChanged = [];

const hms = (d) => Pad2(d.getHours()) + ":" + Pad2(d.getMinutes()) + ":" + Pad2(d.getSeconds());

// The age of the shown status in ms (never below 0: a browser clock a little
// behind the server's), or null before the first.
function age() {
  const at = Status() && CollectedAt(Status());
  return at ? Math.max(0, Date.now() - at.getTime()) : null;
}

function ageText(ms, at) {
  if (ms < MIN_MS) return "updated " + hms(at);
  if (ms < HOUR_MS) return Math.floor(ms / MIN_MS) + " min ago";
  if (ms < 2 * DAY_MS) return Math.floor(ms / HOUR_MS) + " h ago";
  return Math.floor(ms / DAY_MS) + " d ago";
}

// How long until the text or the stale mark next changes.
function untilChange(ms) {
  if (ms < STALE_MS) return STALE_MS - ms;
  if (ms < HOUR_MS) return MIN_MS - (ms % MIN_MS);
  if (ms < 2 * DAY_MS) return HOUR_MS - (ms % HOUR_MS);
  return DAY_MS - (ms % DAY_MS);
}

// Whether the readings shown are older than two refresh periods.
export const Stale = () => stale;

// fn() runs whenever Stale() changes.
export const OnStaleChange = (fn) => staleChanged.push(fn);

// The accessible words that go with the stale mark.
export function StaleNote() {
  const at = Status() && CollectedAt(Status());
  return at ? "Readings not updated since " + hms(at) : "Readings not updated";
}

function tick() {
  clearTimeout(timer);
  timer = 0;
  const ms = age();
  if (ms === null) return;
  const at = CollectedAt(Status());
  for (const el of $$(".dataage")) {
    el.textContent = ageText(ms, at);
    el.title = "Collected " + at.toLocaleString();
  }
  const now = ms >= STALE_MS;
  if (now !== stale) {
    stale = now;
    for (const fn of staleChanged) fn();
  }
  if (!document.hidden) timer = setTimeout(tick, untilChange(ms) + 50);
}

export function StartAge() {
  OnStatus(tick);
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) {
      clearTimeout(timer);
      timer = 0;
    } else tick();
  });
}

// The short mark a stale view shows beside its readings, its longer words for
// screen readers; empty while the readings are fresh.
export function StaleMark() {
  if (!stale) return "";
  return `<span class="stalemark">stale<span class="sronly"> — ${StaleNote()}</span></span>`;
}
