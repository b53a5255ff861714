// The whole house on one screen: every zone's strip for one chosen day, one above
// the other, with the hub's time on today's; a tap on a zone opens its week.
import { Get } from "./api.js";
import { $, Chip } from "./dom.js";
import { Cap1, Esc } from "./format.js";
import { AXIS, HubNow, LastOf, LevelsOf, Place, StripHtml } from "./daystrip.js";
import { Devices } from "./state.js";

const DAYS7 = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"];
const AT_ONCE = 4; // zone reads under way together
let chosen = null; // weekday shown, 0 = Monday; the hub's today until one is picked
let loaded = null; // { names, schedules: name → schedule or { error } }
let drawnAt = null; // the hub's minute of the drawing shown
let hasDraft = () => false; // whether a zone has changes not saved (shown as the hub has it)

// The row of `schedule` that governs weekday `d`, and the one before it.
function rowFor(schedule, d) {
  const has = (day) => schedule && schedule[day] && typeof schedule[day] === "object";
  if (has(DAYS7[d])) return schedule[DAYS7[d]];
  if (d < 5 && has("monday")) return schedule.monday;
  if (d >= 5 && has("sunday")) return schedule.sunday;
  return has("monday") ? schedule.monday : null;
}

function strip(name, schedule, d, now) {
  const edit =
    (hasDraft(name) ? Chip("Unsaved changes", "warn") : "") +
    `<button type="button" class="small" data-room="${Esc(name)}" aria-label="Edit ${Esc(name)}">Edit</button>`;
  if (!schedule || schedule.error)
    return (
      `<div class="daystrip" role="group" aria-label="${Esc(name)}"><div class="ds-head"><span class="ds-label">${Esc(name)}</span>${edit}</div>` +
      `<p>${Chip(schedule ? schedule.error : "Not read", "bad")}</p></div>`
    );
  const levels = LevelsOf(rowFor(schedule, d));
  return StripHtml({
    day: name,
    label: name,
    levels,
    carry: LastOf(LevelsOf(rowFor(schedule, (d + 6) % 7))),
    now: now && now.weekday === d ? now.minute : null,
    editable: false,
    head: edit,
    axis: false,
  });
}

function draw(box) {
  const now = HubNow();
  drawnAt = now && now.weekday * 1440 + now.minute;
  const focused = document.activeElement;
  const again =
    focused && box.contains(focused)
      ? focused.dataset.room
        ? `[data-room="${CSS.escape(focused.dataset.room)}"]`
        : focused.dataset.hday
          ? `[data-hday="${focused.dataset.hday}"]`
          : null
      : null;
  const d = chosen === null ? (now ? now.weekday : 0) : chosen;
  const picker = DAYS7.map(
    (day, i) =>
      `<button type="button" class="small" data-hday="${i}" aria-pressed="${i === d}">${Cap1(day).slice(0, 3)}</button>`
  ).join("");
  const strips = loaded.names.map((n) => strip(n, loaded.schedules.get(n), d, now)).join("");
  box.innerHTML =
    '<div class="panel houseday">' +
    `<h3>The whole house on ${Esc(Cap1(DAYS7[d]))}</h3>` +
    `<div class="hd-days" role="group" aria-label="Day shown">${picker}</div>` +
    `<div class="hd-list">${AXIS}${strips}</div></div>`;
  Place(box);
  if (again) $(again, box)?.focus({ preventScroll: true });
  performance.mark("house:drawn");
}

async function readAll(names) {
  const schedules = new Map();
  let next = 0;
  const worker = async () => {
    while (next < names.length) {
      const name = names[next++];
      try {
        const reply = await Get("/api/zone?name=" + encodeURIComponent(name));
        const s = reply && reply.comfort && reply.comfort[name];
        schedules.set(name, s || { error: "No comfort levels returned" });
      } catch (e) {
        schedules.set(name, { error: e.message });
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(AT_ONCE, names.length) }, worker));
  return schedules;
}

// Reads every zone's comfort levels and draws the house into `box`.
export async function LoadHouse(box) {
  const names = Devices().map((d) => d.ZONE_NAME);
  box.innerHTML = `<div class="panel muted">Reading ${names.length} zones…</div>`;
  const schedules = await readAll(names);
  performance.mark("house:data");
  loaded = { names, schedules };
  if (!box.hidden) draw(box);
}

// Redraws the house as read once the hub's time has moved on to another minute;
// nothing before a read.
export function RedrawHouse(box) {
  const now = HubNow();
  if (loaded && !box.hidden && (now && now.weekday * 1440 + now.minute) !== drawnAt) draw(box);
}

// Day buttons pick the day; a zone's Edit (or a tap on its strip) runs onRoom(name).
// draft(name) says whether the zone has changes not saved: its strip shows the
// hub's levels, marked.
export function WireHouse(box, onRoom, draft) {
  hasDraft = draft;
  box.addEventListener("click", (e) => {
    const day = e.target.closest("[data-hday]");
    if (day) {
      chosen = Number(day.dataset.hday);
      draw(box);
      return;
    }
    const room = e.target.closest("[data-room]") || e.target.closest(".daystrip");
    if (room && box.contains(room)) onRoom(room.dataset.room || room.dataset.day);
  });
}
