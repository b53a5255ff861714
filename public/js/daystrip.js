// Day strips: a day of comfort levels (or of timer periods) drawn as bands from 00:00
// to 24:00, each coloured by its temperature and labelled, with a line at the hub's
// time. An editable strip has a handle at each level's start, dragged with a mouse
// or a finger, or moved with the arrow keys, in steps of SNAP minutes and never
// past the levels on either side. The strips draw what they are given and report
// what the user does (onMove, onTap); the caller keeps the schedule.
import { $, $$ } from "./dom.js";
import { Cap1, Clamp, Esc, Pad2 } from "./format.js";
import { LEVELS, Status } from "./state.js";
import { Fahrenheit } from "./unit.js";

export const SNAP = 10; // minutes
export const DAY = 1440; // minutes in a day
const LAST = DAY - SNAP; // the latest start a level can have
const KEY_STEPS = {
  ArrowLeft: -SNAP,
  ArrowDown: -SNAP,
  ArrowRight: SNAP,
  ArrowUp: SNAP,
  PageDown: -60,
  PageUp: 60,
};

// "06:30" → 390; a level turned off ("24:00"), a blank or a bad time → null.
export function Minutes(text) {
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(text === undefined || text === null ? "" : text).trim());
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return Number(m[1]) * 60 + Number(m[2]);
}

export const HhMm = (minute) =>
  minute >= DAY ? "24:00" : Pad2(Math.floor(minute / 60)) + ":" + Pad2(minute % 60);

// A band's colour: blue when cool, through green and yellow, to red when warm (12 to
// 24 °C, a temperature in °F read as such).
export function TempColour(temp) {
  const c = Fahrenheit() ? (Number(temp) - 32) / 1.8 : Number(temp);
  const t = Clamp((c - 12) / 12, 0, 1);
  return `hsl(${Math.round(205 - t * 195)} 70% ${Math.round(72 - t * 6)}%)`;
}

const pct = (minute) => ((minute / DAY) * 100).toFixed(3) + "%";
const degrees = (temp) => Esc(String(temp)) + "°";

// The hub's own clock, as its wall time: weekday (0 = Monday) and minute of the day;
// null before the first status. The hub counts its wall clock as if it were UTC.
export function HubNow() {
  const s = Status();
  const t = Number(s && s.live && s.live.HUB_TIME);
  if (!Number.isFinite(t) || t <= 0) return null;
  const days = Math.floor(t / 86400);
  return { weekday: (days + 3) % 7, minute: Math.floor((t - days * 86400) / 60) };
}

// A schedule's day (level → [time, temp, ...]) as the levels a strip draws.
export function LevelsOf(row) {
  return LEVELS.map((level) => {
    const v = row && row[level];
    return { level, start: Array.isArray(v) ? Minutes(v[0]) : null, temp: Array.isArray(v) ? v[1] : null };
  });
}

// The level in force at the end of a day: the one that starts last.
export const LastOf = (levels) =>
  levels
    .filter((l) => l.start !== null)
    .sort((a, b) => a.start - b.start)
    .pop() || null;

// Which of `days` (the rows of a schedule) governs the hub's today.
export function TodaysRow(days, now) {
  if (!now || !days.length) return null;
  if (days.length === 7) return days[now.weekday];
  if (days.length === 2) return now.weekday < 5 ? days[0] : days[1];
  return days[0];
}

// The bands of a day: `levels` [{ level, start (minutes or null when off), temp }],
// in time order, each until the next one's start; `carry` is the level still in
// force from the day before until the first start.
export function Bands(levels, carry) {
  const on = levels.filter((l) => l.start !== null).sort((a, b) => a.start - b.start);
  const bands = on.map((l, i) => ({ ...l, end: i + 1 < on.length ? on[i + 1].start : DAY }));
  if (carry && (!on.length || on[0].start > 0))
    bands.unshift({ ...carry, start: 0, end: on.length ? on[0].start : DAY, carry: true });
  return bands;
}

// The limits of the handle of `level`: past its neighbours in time, by a step.
export function Limits(levels, level) {
  const on = levels.filter((l) => l.start !== null).sort((a, b) => a.start - b.start);
  const i = on.findIndex((l) => l.level === level);
  return {
    min: i > 0 ? on[i - 1].start + SNAP : 0,
    max: i >= 0 && i + 1 < on.length ? on[i + 1].start - SNAP : LAST,
  };
}

// What a band says: "Wake, 06:30 to 08:30, 21°"; a band with a `word` of its own (a
// timer's "On") says that instead of a level and a temperature.
export const BandText = (b) =>
  b.word
    ? `${b.word}, ${HhMm(b.start)} to ${HhMm(b.end)}`
    : `${Cap1(b.level)}, ${HhMm(b.start)} to ${HhMm(b.end)}, ${b.temp}°`;

// One strip. opts: day (its key), label, levels, carry, now (minute of the hub's time
// when this strip is its today), editable, head (more HTML for its heading row),
// foot (HTML under it), axis (false: no hours under it).
export function StripHtml(opts) {
  const { day, label, levels, carry, now, editable } = opts;
  const bands = Bands(levels, carry);
  const inForce = now === null || now === undefined ? null : bands.find((b) => b.start <= now && now < b.end);
  const band = (b) => {
    const words = b.carry ? `${BandText(b)}, from the day before` : BandText(b);
    const text = b.word
      ? `<span class="ds-name">${Esc(b.word)}</span>`
      : `<span class="ds-name">${Esc(Cap1(b.level))}</span> <span class="ds-temp">${degrees(b.temp)}</span>`;
    const attrs =
      `class="ds-band${b.carry ? " carry" : ""}${b === inForce ? " now" : ""}" data-level="${Esc(b.level)}"` +
      ` data-x="${b.start}" data-w="${b.end - b.start}" data-c="${b.colour || TempColour(b.temp)}"`;
    const said = Esc(words + (b === inForce ? ", in force now" : ""));
    // A band is tapped (or its handle pressed) to change it: it is no control of its
    // own, as one two hours long is too narrow for a finger on a phone.
    return `<span ${attrs} role="img" aria-label="${said}">${text}</span>`;
  };
  const handle = (l) => {
    const { min, max } = Limits(levels, l.level);
    return (
      `<span class="ds-handle" role="slider" tabindex="0" data-level="${Esc(l.level)}" data-x="${l.start}"` +
      ` aria-label="${Esc(label + ", " + Cap1(l.level) + " starts")}" aria-valuemin="${min}" aria-valuemax="${max}"` +
      ` aria-valuenow="${l.start}" aria-valuetext="${HhMm(l.start)}" aria-orientation="horizontal"><span class="ds-knob"></span></span>`
    );
  };
  const line =
    now === null || now === undefined
      ? ""
      : `<span class="ds-nowline" data-x="${now}" title="Hub time ${HhMm(now)}" aria-hidden="true"></span>`;
  const handles = editable
    ? levels
        .filter((l) => l.start !== null)
        .map(handle)
        .join("")
    : "";
  return (
    `<div class="daystrip${editable ? " editable" : ""}" data-day="${Esc(day)}" role="group" aria-label="${Esc(label)}">` +
    `<div class="ds-head"><span class="ds-label">${Esc(label)}</span>${opts.head || ""}</div>` +
    `<div class="ds-track">${bands.map(band).join("")}${line}${handles}</div>` +
    (opts.axis === false ? "" : AXIS) +
    (opts.foot || "") +
    "</div>"
  );
}

// Puts what `root` holds where its data attributes say.
export function Place(root) {
  for (const el of root.querySelectorAll("[data-x]")) {
    el.style.left = pct(Number(el.dataset.x));
    if (el.dataset.w) el.style.width = pct(Number(el.dataset.w));
    if (el.dataset.c) el.style.setProperty("--band", el.dataset.c);
  }
}

export const AXIS =
  '<div class="ds-axis" aria-hidden="true">' +
  [0, 6, 12, 18, 24].map((h) => `<span data-x="${h * 60}">${Pad2(h)}</span>`).join("") +
  "</div>";

// The strips in `box` answer the user: onMove(day, level, minute) when a handle has
// been let go (or moved by a key), onTap(day, level) when a band or a handle is
// tapped (or Enter pressed on a handle), and
// levelsOf(day) gives a strip's levels (for the limits of a drag).
export function WireStrips(box, { levelsOf, onMove, onTap }) {
  let drag = null;
  const stripOf = (el) => el.closest(".daystrip");

  // Only what moves is touched while dragging: the handle and the bands either side.
  const place = (minute) => {
    const d = drag;
    if (minute === d.minute) return;
    d.minute = minute;
    d.handle.style.left = pct(minute);
    d.handle.setAttribute("aria-valuenow", String(minute));
    d.handle.setAttribute("aria-valuetext", HhMm(minute));
    d.tip.textContent = HhMm(minute);
    if (d.before) d.before.style.width = pct(minute - d.beforeStart);
    if (d.after) {
      d.after.style.left = pct(minute);
      d.after.style.width = pct(d.afterEnd - minute);
    }
  };
  const minuteAt = (x) => {
    const raw = ((x - drag.rect.left) / drag.rect.width) * DAY;
    return Clamp(Math.round(raw / SNAP) * SNAP, drag.min, drag.max);
  };

  box.addEventListener("pointerdown", (e) => {
    const handle = e.target.closest(".ds-handle");
    if (!handle || !box.contains(handle) || e.button > 0) return;
    e.preventDefault();
    const strip = stripOf(handle);
    const level = handle.dataset.level;
    const levels = levelsOf(strip.dataset.day);
    const me = levels.find((l) => l.level === level);
    if (!me || me.start === null) return;
    const { min, max } = Limits(levels, level);
    const track = $(".ds-track", strip);
    const bands = $$(".ds-band", track);
    const after = bands.find((b) => !b.classList.contains("carry") && b.dataset.level === level) || null;
    const i = bands.indexOf(after);
    const before = i > 0 ? bands[i - 1] : null;
    const tip = document.createElement("span");
    tip.className = "ds-tip";
    tip.setAttribute("aria-hidden", "true");
    handle.append(tip);
    drag = {
      pointer: e.pointerId,
      x: e.clientX,
      moved: false,
      handle,
      tip,
      strip,
      level,
      rect: track.getBoundingClientRect(),
      min,
      max,
      start: me.start,
      minute: -1,
      before,
      beforeStart: before ? Number(before.dataset.x) : 0,
      after,
      afterEnd: after ? Number(after.dataset.x) + Number(after.dataset.w) : DAY,
    };
    place(me.start);
    handle.setPointerCapture(e.pointerId);
    handle.focus({ preventScroll: true });
    strip.classList.add("dragging");
  });
  box.addEventListener("pointermove", (e) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    if (Math.abs(e.clientX - drag.x) > 4) drag.moved = true;
    place(minuteAt(e.clientX));
  });
  // Let go: the move is reported; cancelled (the browser took the touch): put back.
  const finish = (e, keep) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    if (!keep) place(drag.start);
    const d = drag;
    drag = null;
    d.strip.classList.remove("dragging");
    d.tip.remove();
    if (keep && d.minute !== d.start) onMove(d.strip.dataset.day, d.level, d.minute);
    else if (keep && !d.moved) onTap(d.strip.dataset.day, d.level);
  };
  box.addEventListener("pointerup", (e) => finish(e, true));
  box.addEventListener("pointercancel", (e) => finish(e, false));

  box.addEventListener("keydown", (e) => {
    const handle = e.target.closest(".ds-handle");
    if (!handle || !box.contains(handle)) return;
    const day = stripOf(handle).dataset.day;
    const level = handle.dataset.level;
    const levels = levelsOf(day);
    const me = levels.find((l) => l.level === level);
    if (!me || me.start === null) return;
    const { min, max } = Limits(levels, level);
    let to;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      return onTap(day, level);
    }
    if (e.key === "Home") to = min;
    else if (e.key === "End") to = max;
    else if (KEY_STEPS[e.key]) to = Clamp(me.start + KEY_STEPS[e.key], min, max);
    else return;
    e.preventDefault();
    if (to !== me.start) onMove(day, level, to);
  });

  box.addEventListener("click", (e) => {
    const band = e.target.closest(".ds-band:not(.carry)");
    if (band && box.contains(band)) onTap(stripOf(band).dataset.day, band.dataset.level);
  });
}
