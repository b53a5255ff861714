// The schedule table (a zone's or a profile's comfort levels, per day and level) and
// what it holds, checked field by field before anything is sent. The Schedules tab
// and the Profiles tab both use it.
import { $, $$ } from "./dom.js";
import { Cap1, Esc, Pad2 } from "./format.js";
import { LEVELS, Status } from "./state.js";
import { TEMP_MAX, TEMP_MIN, TEMP_STEP } from "./steps.js";
import { Fahrenheit, LimitFromCelsius, UnitLabel } from "./unit.js";
import { Toast } from "./toast.js";

const DAYS7 = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"];
export const LEVEL_OFF = "24:00"; // the hub's time for a level that is turned off
const TIME_PATTERN = "([01]?[0-9]|2[0-3]):[0-5][0-9]|([01][0-9]|2[0-3])[0-5][0-9]";
const NOT_SENT = "Nothing was sent: some fields need a look.";

function daysForEditor(schedule) {
  const have = DAYS7.filter((d) => schedule && Object.prototype.hasOwnProperty.call(schedule, d));
  if (have.length) return have;
  return Number(((Status() && Status().system) || {}).FORMAT) === 2 ? DAYS7.slice() : ["monday", "sunday"];
}

// A row's name: the day, or the weekdays and the weekend of a 5 day / 2 day week.
export function DayLabel(day, count) {
  if (count === 2 && day === "monday") return "Weekdays (Mon–Fri)";
  if (count === 2 && day === "sunday") return "Weekend (Sat–Sun)";
  return Cap1(day);
}

function levelOf(schedule, day, level) {
  const v = schedule && schedule[day] && schedule[day][level];
  return Array.isArray(v) && v.length >= 2 ? v : [LEVEL_OFF, 16];
}

// The table of `schedule` (day → level → [time, temp, ...]), with inputs unless
// `readOnly`; its id is `<prefix>-table`. Times are typed as text, so that they
// read as 24-hour times whatever the browser's language.
// A comfort level's limits and step in the hub's unit: 5 to 35 °C by halves, or the
// same limits in °F by tenths (a hub in °F words the levels it was given in °C so).
export const LevelLimits = () =>
  Fahrenheit()
    ? { min: LimitFromCelsius(TEMP_MIN, false), max: LimitFromCelsius(TEMP_MAX, true), step: 0.1 }
    : { min: TEMP_MIN, max: TEMP_MAX, step: TEMP_STEP };

export function ScheduleEditor(prefix, schedule, readOnly) {
  const days = daysForEditor(schedule);
  const head = `<tr><th>Period</th>${LEVELS.map((l) => `<th>${Cap1(l)}</th>`).join("")}</tr>`;
  const cell = (day, level) => {
    const [time, temp] = levelOf(schedule, day, level);
    const off = time === LEVEL_OFF;
    const unit = UnitLabel();
    const { min, max, step } = LevelLimits();
    if (readOnly)
      return `<td><span class="pill">${off ? "—" : Esc(time)}</span> <span class="pill">${Esc(temp)}${unit}</span></td>`;
    const what = Esc(DayLabel(day, days.length) + " " + level);
    return (
      `<td><input type="text" class="hhmm" inputmode="numeric" maxlength="5" autocomplete="off" placeholder="HH:MM"` +
      ` pattern="${TIME_PATTERN}" aria-label="${what} time" data-level="${level}" data-part="time" value="${off ? "" : Esc(time)}">` +
      `<span class="pair"><input type="number" step="${step}" min="${min}" max="${max}" aria-label="${what} temperature"` +
      ` data-level="${level}" data-part="temp" value="${Esc(temp)}"><span class="unit">${unit}</span></span></td>`
    );
  };
  const row = (day) =>
    `<tr data-day="${day}" data-label="${Esc(DayLabel(day, days.length))}"><th>${Esc(DayLabel(day, days.length))}</th>` +
    LEVELS.map((level) => cell(day, level)).join("") +
    "</tr>";
  const rows = days.map(row).join("");
  return `<table class="sched" id="${prefix}-table"><thead>${head}</thead><tbody>${rows}</tbody></table>`;
}

// A typed time as the hub takes it: blank is a level turned off; "6:30" and "0630"
// are written out as "06:30".
function checkTime(raw) {
  const s = raw.trim();
  if (!s) return { value: LEVEL_OFF };
  const m = /^(\d{1,2}):(\d{2})$/.exec(s) || /^(\d{2})(\d{2})$/.exec(s);
  if (m && Number(m[1]) < 24 && Number(m[2]) < 60) return { value: Pad2(Number(m[1])) + ":" + m[2] };
  return {
    error: `"${s}" is not a time; use HH:MM from 00:00 to 23:59, or leave it blank to turn the level off.`,
  };
}

function checkTemp(input) {
  const s = input.value.trim();
  if (!s)
    return {
      error: input.validity.badInput ? "the temperature is not a number." : "the temperature is missing.",
    };
  const t = Number(s);
  if (!Number.isFinite(t)) return { error: `"${s}" is not a temperature.` };
  const { min, max, step } = LevelLimits();
  const u = UnitLabel();
  if (t < min || t > max) return { error: `${s} ${u} is outside ${min} to ${max} ${u}.` };
  if (Math.abs(t / step - Math.round(t / step)) > 1e-6)
    return { error: `${s} ${u} is not in steps of ${step} ${u}.` };
  return { value: t };
}

// The levels of a day that is switched on follow each other through the day (wake,
// then leave, return, sleep): each one that starts no later than the one before it
// is out of order. `day` is the row's levels as read (level → [time, temp]).
function outOfOrder(tr, day) {
  const bad = [];
  let last = null;
  for (const level of LEVELS) {
    const time = day[level][0];
    if (!time || time === LEVEL_OFF) continue;
    if (last && time <= last.time)
      bad.push({
        input: inputOf(tr, level, "time"),
        text:
          `${tr.dataset.label}: ${Cap1(level)} at ${time} is not after ${Cap1(last.level)} at ${last.time};` +
          ` the levels run ${LEVELS.join(", ")} in that order through the day.`,
      });
    else last = { level, time };
  }
  return bad;
}

const inputOf = (tr, level, part) => $(`input[data-level="${level}"][data-part="${part}"]`, tr);

// Marks the bad fields and lists what is wrong with them under the table (the list
// is made on first use and hidden when there is nothing to say).
function showProblems(table, prefix, bad) {
  for (const el of $$("input", table)) {
    el.removeAttribute("aria-invalid");
    el.removeAttribute("aria-describedby");
  }
  for (const { input } of bad) {
    input.setAttribute("aria-invalid", "true");
    input.setAttribute("aria-describedby", prefix + "-problems");
  }
  let list = $("#" + prefix + "-problems");
  if (!list && !bad.length) return;
  if (!list) {
    list = document.createElement("ul");
    list.id = prefix + "-problems";
    list.className = "schedproblems";
    list.setAttribute("role", "alert");
    (table.closest(".schedwrap") || table).after(list);
  }
  list.hidden = !bad.length;
  // Written only when it changes: a screen reader reads the list out again each time.
  const said = bad.map((b) => b.text).join("\n");
  if (list.dataset.said === said) return;
  list.dataset.said = said;
  list.innerHTML = bad.map((b) => `<li>${Esc(b.text)}</li>`).join("");
}

function readTable(prefix, from) {
  const table = $("#" + prefix + "-table");
  const levels = {};
  const bad = [];
  for (const tr of $$("tbody tr", table)) {
    const day = tr.dataset.day;
    levels[day] = {};
    for (const level of LEVELS) {
      const fields = { time: inputOf(tr, level, "time"), temp: inputOf(tr, level, "temp") };
      const time = checkTime(fields.time.value);
      const temp = checkTemp(fields.temp);
      for (const [part, got] of [
        ["time", time],
        ["temp", temp],
      ])
        if (got.error) bad.push({ input: fields[part], text: `${tr.dataset.label}, ${level}: ${got.error}` });
      const old = from && from[day] && from[day][level];
      levels[day][level] = [time.value, temp.value].concat(Array.isArray(old) ? old.slice(2) : []);
    }
    bad.push(...outOfOrder(tr, levels[day]));
  }
  showProblems(table, prefix, bad);
  return { levels, bad };
}

// Reads and checks the table `<prefix>-table`: day → level → [time, temp, ...],
// with the values past time and temperature in `from` kept. When a field is bad it
// is marked, every problem is listed under the table, the user is told that nothing
// was sent, and the result is null.
export function ReadEditor(prefix, from) {
  const { levels, bad } = readTable(prefix, from);
  if (!bad.length) return levels;
  Toast(NOT_SENT, true);
  return null;
}

// While problems are shown, a change to the table checks it again, so the marks go
// as the fields are mended; a good time is written out in full once left.
export function WireEditor(box, prefix) {
  const recheck = (e) => {
    const table = $("#" + prefix + "-table");
    if (!table || !table.contains(e.target)) return;
    if (e.type === "change" && e.target.dataset.part === "time") {
      const t = checkTime(e.target.value);
      if (t.value && t.value !== LEVEL_OFF) e.target.value = t.value;
    }
    const list = $("#" + prefix + "-problems");
    if (list && !list.hidden) readTable(prefix, null);
  };
  box.addEventListener("input", recheck);
  box.addEventListener("change", recheck);
}

// The fields edited since the table was drawn, as [day, level, part, value].
export function EditorEdits(prefix) {
  return $$("#" + prefix + "-table input")
    .filter((el) => el.value !== el.defaultValue)
    .map((el) => [el.closest("tr").dataset.day, el.dataset.level, el.dataset.part, el.value]);
}

// Types `edits` (from EditorEdits) back into the table; those for days it does not
// have are dropped.
export function ApplyEdits(prefix, edits) {
  for (const [day, level, part, value] of edits) {
    const tr = $(`#${prefix}-table tr[data-day="${day}"]`);
    const el = tr && inputOf(tr, level, part);
    if (el) el.value = value;
  }
}

// Takes what the table holds as its drawn state, once it has been saved.
export function MarkSaved(prefix) {
  for (const el of $$("#" + prefix + "-table input")) el.defaultValue = el.value;
}
