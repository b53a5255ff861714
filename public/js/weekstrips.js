// A schedule table's week as day strips (daystrip.js), kept in step with the table:
// the strips are drawn from what the table's fields hold, and what is done on them
// is typed into those fields (with the input events a keyboard would make), so the
// table, the drafts kept from it and what Save sends are always what the strips show.
import { $, $$ } from "./dom.js";
import { Cap1, Clamp, Esc } from "./format.js";
import {
  DAY,
  HhMm,
  HubNow,
  LastOf,
  LevelsOf,
  Minutes,
  Place,
  SNAP,
  StripHtml,
  TodaysRow,
  WireStrips,
} from "./daystrip.js";
import { LEVELS } from "./state.js";
import { Toast } from "./toast.js";
import { LevelLimits } from "./schededitor.js";
import { FromCelsius } from "./unit.js";

// Days a day can be copied to with one tap, in a seven-day week.
const COPIES = {
  monday: { to: ["tuesday", "wednesday", "thursday", "friday"], label: "Copy to Tue–Fri" },
  saturday: { to: ["sunday"], label: "Copy to Sunday" },
};
// Where a level switched on goes when there is room: its usual time.
const USUAL = { wake: 390, leave: 510, return: 1020, sleep: 1350 };
const open = new Map(); // prefix → { day, level } of the band whose stepper is open

const rowsOf = (prefix) => $$(`#${prefix}-table tbody tr[data-day]`);
const rowOf = (prefix, day) => $(`#${prefix}-table tr[data-day="${day}"]`);
const field = (tr, level, part) => $(`input[data-level="${level}"][data-part="${part}"]`, tr);

// A row's levels as its fields hold them now; a time that does not read as one
// counts as off here (the table marks it).
function levelsOfRow(tr) {
  return LEVELS.map((level) => ({
    level,
    start: Minutes(field(tr, level, "time").value),
    temp: Number(field(tr, level, "temp").value),
  }));
}

// Whether the row's levels that are on start in their order through the day.
function inOrder(levels) {
  const on = levels.filter((l) => l.start !== null).map((l) => l.start);
  return on.every((m, i) => i === 0 || m > on[i - 1]);
}

function type(tr, level, part, value) {
  const el = field(tr, level, part);
  el.value = value;
  el.dispatchEvent(new Event("input", { bubbles: true }));
}

function stepper(tr, level, levels) {
  const me = levels.find((l) => l.level === level);
  if (!me || me.start === null) return "";
  const on = levels.filter((l) => l.start !== null).sort((a, b) => a.start - b.start);
  const next = on[on.indexOf(me) + 1];
  const name = Cap1(level);
  const what = `${name}, ${HhMm(me.start)} to ${HhMm(next ? next.start : DAY)}`;
  return (
    `<div class="ds-edit" role="group" aria-label="${Esc(tr.dataset.label + ": " + name)}" data-level="${level}">` +
    `<span class="ds-what">${Esc(what)}</span>` +
    `<span class="ds-stepper"><button type="button" data-ws="down" aria-label="${name} cooler">−</button>` +
    `<output aria-live="polite" aria-label="${name} temperature">${Esc(me.temp)}°</output>` +
    `<button type="button" data-ws="up" aria-label="${name} warmer">+</button></span>` +
    `<button type="button" class="small" data-ws="off">Turn ${Esc(level)} off</button>` +
    `<button type="button" class="small" data-ws="close">Done</button></div>`
  );
}

// Closes the stepper of `prefix`'s strips (a new table is coming).
export function CloseStepper(prefix) {
  open.delete(prefix);
}

// Draws the strips of table `<prefix>-table` into `#<prefix>-strips`.
export function DrawWeek(prefix) {
  const box = $("#" + prefix + "-strips");
  if (!box || !$("#" + prefix + "-table") || $(".daystrip.dragging", box)) return;
  const rows = rowsOf(prefix);
  const days = rows.map((tr) => tr.dataset.day);
  const all = rows.map(levelsOfRow);
  const now = HubNow();
  const today = box.dataset.live === "1" ? TodaysRow(days, now) : null;
  const focused =
    document.activeElement && box.contains(document.activeElement) ? document.activeElement : null;
  const focus = focused && {
    day: focused.closest(".daystrip")?.dataset.day,
    sel: focused.dataset.level
      ? `${focused.tagName.toLowerCase()}.${focused.className.split(" ")[0]}[data-level="${focused.dataset.level}"]`
      : focused.dataset.ws
        ? `[data-ws="${focused.dataset.ws}"]`
        : null,
  };
  const shownOpen = open.get(prefix);
  box.innerHTML =
    '<p class="muted ds-hint">Drag a boundary (or use the arrow keys on it) to move a level\'s start;' +
    " tap a level (or press Enter on its start) to change its temperature or turn it off.</p>" +
    rows
      .map((tr, i) => {
        const levels = all[i];
        const day = days[i];
        // Before the day's first level the one still in force is the last of the day
        // before (in a week of seven rows) or of the same row.
        const carry = LastOf(days.length === 7 ? all[(i + 6) % 7] : levels);
        const copy = days.length === 7 && COPIES[day];
        const head = copy
          ? `<button type="button" class="small" data-ws="copy" data-to="${copy.to.join(" ")}">${copy.label}</button>`
          : "";
        const offs = levels.filter((l) => l.start === null);
        let foot = "";
        if (!inOrder(levels)) foot += '<p class="ds-warn">Levels out of order: see the table below.</p>';
        if (shownOpen && shownOpen.day === day) foot += stepper(tr, shownOpen.level, levels);
        if (offs.length)
          foot +=
            '<div class="ds-offs"><span class="muted">Off:</span>' +
            offs
              .map(
                (l) =>
                  `<button type="button" class="small" data-ws="on" data-level="${l.level}" aria-label="Turn ${l.level} on">${Cap1(l.level)}</button>`
              )
              .join("") +
            "</div>";
        return StripHtml({
          day,
          label: tr.dataset.label,
          levels,
          carry,
          now: day === today && now ? now.minute : null,
          editable: true,
          head,
          foot,
        });
      })
      .join("");
  Place(box);
  if (focus && focus.day && focus.sel) {
    const again = $(`.daystrip[data-day="${focus.day}"] ${focus.sel}`, box);
    if (again) again.focus({ preventScroll: true });
  }
}

// Puts level `level` of row `tr` back on, halfway between the levels that come
// before and after it in the day's order.
function turnOn(prefix, tr, level) {
  const levels = levelsOfRow(tr);
  const i = LEVELS.indexOf(level);
  const before = levels
    .slice(0, i)
    .filter((l) => l.start !== null)
    .pop();
  const after = levels.slice(i + 1).find((l) => l.start !== null);
  const lo = before ? before.start + SNAP : 0;
  const hi = after ? after.start - SNAP : DAY - SNAP;
  if (lo > hi) {
    Toast(`No room for ${level} between ${before.level} and ${after.level}: move one of them first.`, true);
    return;
  }
  const at =
    USUAL[level] >= lo && USUAL[level] <= hi
      ? USUAL[level]
      : Clamp(Math.round((lo + hi) / 2 / SNAP) * SNAP, lo, hi);
  type(tr, level, "time", HhMm(at));
}

function copyDay(prefix, from, to) {
  const src = rowOf(prefix, from);
  for (const day of to) {
    const tr = rowOf(prefix, day);
    if (!tr) continue;
    for (const level of LEVELS)
      for (const part of ["time", "temp"]) type(tr, level, part, field(src, level, part).value);
  }
  Toast(`${Cap1(from)} copied to ${to.map(Cap1).join(", ")}`);
}

function onClick(prefix, e) {
  const b = e.target.closest("[data-ws]");
  if (!b) return;
  const strip = b.closest(".daystrip");
  const day = strip.dataset.day;
  const tr = rowOf(prefix, day);
  const level = b.closest("[data-level]")?.dataset.level;
  switch (b.dataset.ws) {
    case "up":
    case "down": {
      const now = Number(field(tr, level, "temp").value);
      const { min, max, step } = LevelLimits();
      const base = Number.isFinite(now) ? now : FromCelsius(20);
      const to = Clamp(Math.round((base + (b.dataset.ws === "up" ? step : -step)) / step) * step, min, max);
      type(tr, level, "temp", String(to));
      break;
    }
    case "off":
      open.delete(prefix);
      type(tr, level, "time", "");
      break;
    case "close":
      open.delete(prefix);
      DrawWeek(prefix);
      $(`.daystrip[data-day="${day}"] .ds-handle[data-level="${level}"]`, strip.parentElement)?.focus();
      break;
    case "on":
      turnOn(prefix, tr, level);
      break;
    case "copy":
      copyDay(prefix, day, b.dataset.to.split(" "));
      break;
  }
}

// Wires the strips of table `<prefix>-table` inside `box` (which holds both).
export function WireWeek(box, prefix) {
  const strips = () => $("#" + prefix + "-strips");
  WireStrips(box, {
    levelsOf: (day) => levelsOfRow(rowOf(prefix, day)),
    onMove: (day, level, minute) => type(rowOf(prefix, day), level, "time", HhMm(minute)),
    onTap: (day, level) => {
      open.set(prefix, { day, level });
      DrawWeek(prefix);
      $(`.daystrip[data-day="${day}"] .ds-edit [data-ws="up"]`, strips())?.focus();
    },
  });
  box.addEventListener("click", (e) => {
    const s = strips();
    if (s && s.contains(e.target)) onClick(prefix, e);
  });
  // Whatever changes the table (a field typed in, a strip moved) redraws the strips.
  box.addEventListener("input", (e) => {
    const table = $("#" + prefix + "-table");
    if (table && table.contains(e.target)) DrawWeek(prefix);
  });
}

// Strips of a timer programme (day → time1…time4: [on, off]), to read.
export function TimerStrips(timer, label) {
  const days = Object.keys(timer || {}).filter((d) => timer[d] && typeof timer[d] === "object");
  return days
    .map((day) => {
      const levels = [];
      Object.values(timer[day]).forEach((period, i) => {
        if (!Array.isArray(period)) return;
        const on = Minutes(period[0]);
        const off = Minutes(period[1]);
        if (on === null) return;
        levels.push({ level: "on" + i, start: on, word: "On", colour: "hsl(38 80% 66%)" });
        if (off !== null && off > on)
          levels.push({ level: "off" + i, start: off, word: "Off", colour: "hsl(30 8% 62%)" });
      });
      return StripHtml({
        day,
        label: label(day, days.length),
        levels,
        carry: { level: "off", word: "Off", colour: "hsl(30 8% 62%)" },
        now: null,
        editable: false,
      });
    })
    .join("");
}

// Strips of a schedule (day → level → [time, temp, ...]) to read, not to edit.
export function ScheduleStrips(schedule, label) {
  const days = Object.keys(schedule || {}).filter((d) => schedule[d] && typeof schedule[d] === "object");
  const all = days.map((d) => LevelsOf(schedule[d]));
  return days
    .map((day, i) =>
      StripHtml({
        day,
        label: label(day, days.length),
        levels: all[i],
        carry: LastOf(days.length === 7 ? all[(i + 6) % 7] : all[i]),
        now: null,
        editable: false,
      })
    )
    .join("");
}
