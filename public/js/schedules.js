// The Schedules tab: a zone's week of comfort levels as day strips and as a table
// (the same draft both ways), saved to that zone or copied to other zones; or the
// whole house's strips for one day. Edits not yet saved are kept for each zone until
// they are saved or discarded, across reloads of the page.
import { Get } from "./api.js";
import { $, Chip, ICON } from "./dom.js";
import { Esc } from "./format.js";
import { PickZones } from "./pickzones.js";
import { LoadHouse, RedrawHouse, WireHouse } from "./houseday.js";
import {
  ApplyEdits,
  DayLabel,
  EditorEdits,
  MarkSaved,
  ReadEditor,
  ScheduleEditor,
  WireEditor,
} from "./schededitor.js";
import { Action, DevByName, Devices, Fire, ProfileById, SelectZone, SelectedZone, Status } from "./state.js";
import { ZoneStrip } from "./strips.js";
import { Toast } from "./toast.js";
import { Place } from "./daystrip.js";
import { CloseStepper, DrawWeek, TimerStrips, WireWeek } from "./weekstrips.js";
import { UnitLabel } from "./unit.js";

const FORMAT_NAMES = { 0: "Non-programmable", 1: "5 day / 2 day", 2: "7 day", 4: "24 hours fixed" };
// The table on screen: the zone it was loaded for and the hub's reply. Save and
// Copy act for this zone, never for whichever zone is picked by the time they are
// pressed (a status load picks another when this one is renamed elsewhere).
let shown = null; // { name, reply, schedule }
// Zone name → its unsaved edits (EditorEdits); kept in this tab's session storage
// too, so that a reload of the page loses none.
const DRAFTS_KEY = "brasolo-sched-drafts";
const drafts = new Map(storedDrafts());

function storedDrafts() {
  try {
    const all = JSON.parse(sessionStorage.getItem(DRAFTS_KEY) || "{}");
    return Object.entries(all && typeof all === "object" ? all : {}).filter(([, e]) => Array.isArray(e));
  } catch {
    return []; // no storage, or something else in it: nothing kept
  }
}

function storeDrafts() {
  try {
    if (drafts.size) sessionStorage.setItem(DRAFTS_KEY, JSON.stringify(Object.fromEntries(drafts)));
    else sessionStorage.removeItem(DRAFTS_KEY);
  } catch {
    // no storage (a private window): the drafts last as long as the page
  }
}

// What the tab shows: "zone" (one zone's week) or "house" (every zone's day).
const MODE_KEY = "brasolo-sched-mode";
let mode = storedMode();

function storedMode() {
  try {
    return sessionStorage.getItem(MODE_KEY) === "house" ? "house" : "zone";
  } catch {
    return "zone";
  }
}

function showMode() {
  for (const b of document.querySelectorAll("[data-smode]"))
    b.setAttribute("aria-pressed", String(b.dataset.smode === mode));
  $("#schedstrip").hidden = mode === "house";
  $("#scheddetail").hidden = mode === "house";
  $("#houseday").hidden = mode !== "house";
}

function setMode(to) {
  mode = to;
  try {
    sessionStorage.setItem(MODE_KEY, to);
  } catch {
    // no storage: the choice lasts as long as the page
  }
  showMode();
  return LoadSchedule();
}

const formatName = (code) =>
  Object.prototype.hasOwnProperty.call(FORMAT_NAMES, code) ? FORMAT_NAMES[code] : String(code);

// Puts the edits of the table on screen aside before it is replaced.
function keepDraft() {
  if (!shown || !$("#sched-table")) return;
  const edits = EditorEdits("sched");
  if (edits.length) drafts.set(shown.name, edits);
  else drafts.delete(shown.name);
  storeDrafts();
}

export async function LoadSchedule() {
  showMode();
  if (mode === "house") return LoadHouse($("#houseday"));
  ZoneStrip($("#schedstrip"), LoadSchedule);
  keepDraft();
  const box = $("#scheddetail");
  const name = SelectedZone();
  if (!name) {
    box.innerHTML = "";
    shown = null;
    return;
  }
  box.innerHTML = '<div class="panel muted">Loading…</div>';
  shown = null;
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
  if (SelectedZone() !== name || mode !== "zone") return; // another pick came first
  performance.mark("sched:data");
  shown = { name, reply, schedule };
  drawSchedule(box);
  performance.mark("sched:drawn");
}

function drawSchedule(box) {
  const { name, reply, schedule } = shown;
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
    `<p>Schedule format: <b>${format}</b>. Times are 24-hour, temperatures in ${UnitLabel()}. Leave a time blank to disable that level. Saving takes the zone off any stored profile.</p>` +
    '<p class="schednote" id="sched-gone" hidden></p>' +
    '<p class="schednote" id="sched-draft" hidden>Your unsaved changes to this schedule are kept here until you save or discard them.' +
    ' <button class="small" data-sact="discard">Discard changes</button></p>' +
    '<div class="weekstrips" id="sched-strips" data-live="1"></div>' +
    '<h4 class="schedexact">Exact times</h4>' +
    `<div class="schedwrap">${ScheduleEditor("sched", schedule, false)}</div>` +
    `<div class="btnrow"><button class="primary" data-sact="save">Save to ${Esc(name)}</button>` +
    `<button data-sact="copy">${ICON.hold}Copy to other zones…</button></div>` +
    '<details class="rawsys"><summary>Timer (hot water / timeclock) programme for this zone</summary>' +
    `<div class="weekstrips">${TimerStrips(timer, DayLabel)}</div>` +
    `<pre class="outbox" tabindex="0" role="region" aria-label="Timer programme as the hub sends it">${Esc(JSON.stringify(timer, null, 1))}</pre></details>` +
    "</div>";
  const draft = drafts.get(name);
  if (draft) ApplyEdits("sched", draft);
  Place(box);
  CloseStepper("sched");
  DrawWeek("sched");
  $("#sched-draft").hidden = !draft;
  NoteScheduleZone();
}

// After each status load: the zone strip, and a note when the zone of the table on
// screen has gone from the hub (renamed or removed on another device).
export function NoteScheduleZone() {
  if (mode === "house") return RedrawHouse($("#houseday"));
  ZoneStrip($("#schedstrip"), LoadSchedule);
  DrawWeek("sched"); // the hub's time has moved on
  const note = $("#sched-gone");
  if (!shown || !note) return;
  const gone = !DevByName(shown.name);
  note.hidden = !gone;
  note.textContent = gone
    ? shown.name + " is no longer on the hub: this table cannot be saved or copied."
    : "";
}

// The zone of the table on screen, or null (and the user told) when it has gone.
function shownZone() {
  if (!shown) return null;
  if (DevByName(shown.name)) return shown.name;
  Toast(
    shown.name + " is no longer on the hub, so nothing was sent. Pick a zone above to edit its schedule.",
    true
  );
  return null;
}

async function saveSchedule() {
  const name = shownZone();
  if (!name) return;
  const levels = ReadEditor("sched", shown.schedule);
  if (!levels) return;
  await Action("setComfortLevels", { zone: name, levels }, name + ": comfort levels saved");
  drafts.delete(name);
  storeDrafts();
  if (shown && shown.name === name && $("#sched-table")) {
    MarkSaved("sched");
    $("#sched-draft").hidden = true;
  }
}

async function copySchedule() {
  const name = shownZone();
  if (!name) return;
  const levels = ReadEditor("sched", shown.schedule);
  if (!levels) return;
  const others = Devices()
    .map((d) => d.ZONE_NAME)
    .filter((n) => n !== name);
  const targets = await PickZones({
    title: "Copy this schedule to which zones?",
    names: others,
    confirm: "Copy",
    returnTo: '[data-sact="copy"]',
  });
  if (!targets) return;
  for (const t of targets)
    await Action("setComfortLevels", { zone: t, levels }, t + ": comfort levels saved");
}

function discardDraft() {
  if (!shown) return;
  drafts.delete(shown.name);
  storeDrafts();
  drawSchedule($("#scheddetail"));
}

function onScheduleClick(e) {
  const b = e.target.closest("[data-sact]");
  if (!b) return;
  if (b.dataset.sact === "save") Fire(saveSchedule());
  else if (b.dataset.sact === "copy") Fire(copySchedule());
  else if (b.dataset.sact === "discard") discardDraft();
}

export function WireSchedules() {
  $("#scheddetail").addEventListener("click", onScheduleClick);
  WireEditor($("#scheddetail"), "sched");
  WireWeek($("#scheddetail"), "sched");
  $("#scheddetail").addEventListener("input", keepDraft);
  for (const b of document.querySelectorAll("[data-smode]"))
    b.addEventListener("click", () => b.dataset.smode !== mode && Fire(setMode(b.dataset.smode)));
  // A zone tapped in the whole house opens its week.
  WireHouse(
    $("#houseday"),
    (name) => {
      SelectZone(name);
      Fire(setMode("zone"));
    },
    (name) => drafts.has(name)
  );
  // The browser asks before the page is left with edits not saved.
  addEventListener("beforeunload", (e) => {
    keepDraft();
    if (drafts.size) e.preventDefault();
  });
  $("#schedload").addEventListener("click", () => LoadSchedule());
}
