// The Schedules tab: a zone's comfort levels in an editable table, saved to it or
// copied to other zones. The table itself also serves the Profiles tab.
import { Get } from "./api.js";
import { $, $$, Chip, ICON } from "./dom.js";
import { Cap1, Esc } from "./format.js";
import { Action, DevByName, Devices, Fire, LEVELS, ProfileById, SelectedZone, Status } from "./state.js";
import { SyncZoneStrips } from "./strips.js";
import { Toast } from "./toast.js";

const DAYS7 = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"];
const FORMAT_NAMES = { 0: "Non-programmable", 1: "5 day / 2 day", 2: "7 day", 4: "24 hours fixed" };
const LEVEL_OFF = "24:00";
let scheduleShown = null; // the schedule the Schedules table was drawn from

const formatName = (code) =>
  Object.prototype.hasOwnProperty.call(FORMAT_NAMES, code) ? FORMAT_NAMES[code] : String(code);

function daysForEditor(schedule) {
  const have = DAYS7.filter((d) => schedule && Object.prototype.hasOwnProperty.call(schedule, d));
  if (have.length) return have;
  return Number(((Status() && Status().system) || {}).FORMAT) === 2 ? DAYS7.slice() : ["monday", "sunday"];
}

function dayLabel(day, count) {
  if (count === 2 && day === "monday") return "Weekdays (Mon–Fri)";
  if (count === 2 && day === "sunday") return "Weekend (Sat–Sun)";
  return Cap1(day);
}

function levelOf(schedule, day, level) {
  const v = schedule && schedule[day] && schedule[day][level];
  return Array.isArray(v) && v.length >= 2 ? v : [LEVEL_OFF, 16];
}

// The table of `schedule` (day → level → [time, temp, ...]), with inputs unless
// `readOnly`; its id is `<prefix>-table`.
export function ScheduleEditor(prefix, schedule, readOnly) {
  const days = daysForEditor(schedule);
  const head = `<tr><th>Period</th>${LEVELS.map((l) => `<th>${Cap1(l)}</th>`).join("")}</tr>`;
  const cell = (day, level) => {
    const [time, temp] = levelOf(schedule, day, level);
    const off = time === LEVEL_OFF;
    if (readOnly)
      return `<td><span class="pill">${off ? "—" : Esc(time)}</span> <span class="pill">${Esc(temp)}°C</span></td>`;
    return (
      `<td><input type="time" data-level="${level}" data-part="time" value="${off ? "" : Esc(time)}">` +
      `<span class="pair"><input type="number" step="0.5" min="5" max="35" data-level="${level}" data-part="temp" value="${Esc(temp)}">` +
      '<span class="unit">°C</span></span></td>'
    );
  };
  const row = (day) =>
    `<tr data-day="${day}"><th>${Esc(dayLabel(day, days.length))}</th>` +
    LEVELS.map((level) => cell(day, level)).join("") +
    "</tr>";
  const rows = days.map(row).join("");
  return `<table class="sched" id="${prefix}-table"><thead>${head}</thead><tbody>${rows}</tbody></table>`;
}

// What the table `<prefix>-table` holds now; values past time and temperature in
// `from` are kept.
export function ReadEditor(prefix, from) {
  const out = {};
  for (const tr of $$("#" + prefix + "-table tbody tr")) {
    const day = tr.dataset.day;
    out[day] = {};
    for (const level of LEVELS) {
      const time = $('input[data-level="' + level + '"][data-part="time"]', tr).value || LEVEL_OFF;
      const temp = Number($('input[data-level="' + level + '"][data-part="temp"]', tr).value);
      const old = from && from[day] && from[day][level];
      out[day][level] = [time, temp].concat(Array.isArray(old) ? old.slice(2) : []);
    }
  }
  return out;
}

// Parses a prompt's answer against the allowed names: "*" is all of them,
// otherwise the comma-separated names that match one exactly.
export function PickTargets(answer, names) {
  const a = answer.trim();
  if (a === "*") return names.slice();
  return a
    .split(",")
    .map((s) => s.trim())
    .filter((s, i, all) => names.includes(s) && all.indexOf(s) === i);
}

export async function LoadSchedule() {
  SyncZoneStrips();
  const box = $("#scheddetail");
  const name = SelectedZone();
  if (!name) {
    box.innerHTML = "";
    return;
  }
  box.innerHTML = '<div class="panel muted">Loading…</div>';
  let reply;
  let schedule;
  try {
    reply = await Get("/api/zone?name=" + encodeURIComponent(name));
    schedule = reply && reply.comfort && reply.comfort[name];
    if (!schedule) throw new Error("No comfort levels returned");
  } catch (e) {
    if (SelectedZone() === name) box.innerHTML = '<div class="panel">' + Chip(e.message, "bad") + "</div>";
    return;
  }
  if (SelectedZone() !== name) return; // another pick came first
  scheduleShown = schedule;
  const d = DevByName(name) || {};
  let following = "";
  if (Number(d.ACTIVE_PROFILE)) {
    const p = ProfileById(Number(d.ACTIVE_PROFILE));
    following = " " + Chip("Currently following profile: " + (p ? p.name : d.ACTIVE_PROFILE), "warn");
  }
  const t0 = reply.timer0;
  const timer = t0 && Array.isArray(t0.profiles) ? t0.profiles[0] : t0;
  const format = Esc(formatName((Status().system || {}).FORMAT));
  box.innerHTML =
    '<div class="panel">' +
    `<h3>${ICON.cal}${Esc(name)} comfort levels${following}</h3>` +
    `<p>Schedule format: <b>${format}</b>. Times are 24-hour, temperatures in °C. Leave a time blank to disable that level. Saving takes the zone off any stored profile.</p>` +
    `<div class="schedwrap">${ScheduleEditor("sched", schedule, false)}</div>` +
    `<div class="btnrow"><button class="primary" data-sact="save">Save to ${Esc(name)}</button>` +
    `<button data-sact="copy">${ICON.hold}Copy to other zones…</button></div>` +
    '<details class="rawsys"><summary>Timer (hot water / timeclock) programme for this zone</summary>' +
    `<pre class="outbox">${Esc(JSON.stringify(timer, null, 1))}</pre></details>` +
    "</div>";
}

async function copySchedule(name) {
  const others = Devices()
    .map((d) => d.ZONE_NAME)
    .filter((n) => n !== name);
  const answer = window.prompt(
    "Copy this schedule to which zones? Comma-separated, or * for all:\n" + others.join(", ")
  );
  if (!answer || !answer.trim()) return;
  const targets = PickTargets(answer, others);
  if (!targets.length) return Toast("No matching zones", true);
  const levels = ReadEditor("sched", scheduleShown);
  for (const t of targets)
    await Action("setComfortLevels", { zone: t, levels }, t + ": comfort levels saved");
}

function onScheduleClick(e) {
  const b = e.target.closest("[data-sact]");
  if (!b || !SelectedZone()) return;
  const name = SelectedZone();
  if (b.dataset.sact === "save")
    Fire(
      Action(
        "setComfortLevels",
        { zone: name, levels: ReadEditor("sched", scheduleShown) },
        name + ": comfort levels saved"
      )
    );
  else Fire(copySchedule(name));
}

export function WireSchedules() {
  $("#scheddetail").addEventListener("click", onScheduleClick);
  $("#schedload").addEventListener("click", () => LoadSchedule());
}
