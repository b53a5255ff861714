// The Zones tab: one zone's readings, plan, chart and controls, and under the
// installer settings its engineer values and device information.
import { Stale, StaleMark } from "./age.js";
import { MarkBusy, WhileBusy } from "./busy.js";
import { CheckedNumbers, RefuseFields } from "./check.js";
import { $, $$, Chip, ConfirmThen, FieldRow, ICON, KvRows, NumberInput, Pair } from "./dom.js";
import { Capitalise, Esc, F1 } from "./format.js";
import { Patch, SetDrawn, WatchEdits } from "./patch.js";
import { HubHhmm, MinutesTo, MinutesUntilClock, PlanFor } from "./plan.js";
import {
  Action,
  DevByName,
  EngByName,
  LEVELS,
  ProfileById,
  SelectZone,
  SelectedZone,
  Status,
} from "./state.js";
import { DropPending, PendingTarget, StepTarget } from "./steps.js";
import { ZoneStrip } from "./strips.js";
import { Toast } from "./toast.js";
import { FromCelsius, LimitFromCelsius, TargetLimits, UnitLabel } from "./unit.js";
import { DrawZoneChart } from "./zonechart.js";

// prettier-ignore
const ENGINEER_ROWS = [
  { label: "Frost temperature", field: "FROST_TEMP", min: 5, max: 17, unit: "°C", degrees: true, action: "setFrost", param: "temp" },
  { label: "Switching differential", field: "SWITCHING DIFFERENTIAL", min: 0, max: 3, unit: "°C", action: "setDiff", param: "value" },
  { label: "Output delay", field: "OUTPUT_DELAY", min: 0, max: 15, unit: "min", action: "setDelay", param: "value" },
  { label: "Max preheat", field: "MAX_PREHEAT", min: 0, max: 5, unit: "h", action: "setPreheat", param: "value" },
  { label: "Floor limit", field: "FLOOR_LIMIT", min: 20, max: 40, unit: "°C", degrees: true, action: "setFloor", param: "value" },
  { label: "User limit (0 = off)", field: "USER_LIMIT", min: 0, max: 35, unit: "°C", degrees: true, action: "setUserLimit", param: "value" },
];

// An engineer row's unit and limits in the hub's unit (a temperature's limits are
// given in °C; 0, "off", stays 0).
function rowUnit(r) {
  return r.unit === "°C" ? UnitLabel() : r.unit;
}
function rowLimits(r) {
  if (!r.degrees) return { min: r.min, max: r.max };
  return { min: r.min === 0 ? 0 : LimitFromCelsius(r.min, false), max: LimitFromCelsius(r.max, true) };
}

function zoneChips(d) {
  const out = [];
  if (d.OFFLINE) out.push(Chip("Offline", "bad", "offline"));
  if (d.STANDBY) out.push(Chip("Standby", "", "leaf"));
  else if (d.HEAT_ON) out.push(Chip("Heating", "heat", "flame"));
  else out.push(Chip("Idle"));
  if (d.HOLD_ON) out.push(Chip("Hold " + d.HOLD_TEMP + "° for " + d.HOLD_TIME, "warn", "hold"));
  if (d.PREHEAT_ACTIVE) out.push(Chip("Preheat", "heat"));
  if (d.ACTIVE_PROFILE) {
    const p = ProfileById(d.ACTIVE_PROFILE);
    out.push(Chip("Profile: " + (p ? p.name : "#" + d.ACTIVE_PROFILE)));
  }
  if (d.LOCK) out.push(Chip("Locked", "warn", "lock"));
  if (d.LOW_BATTERY) out.push(Chip("Low battery", "bad", "battery"));
  if (d.WINDOW_OPEN) out.push(Chip("Window open", "warn"));
  if (d.AWAY) out.push(Chip("Away", "warn"));
  if (d.HOLIDAY) out.push(Chip("Holiday", "warn"));
  return out.join("");
}

function controlsPanel(d) {
  const status = Status();
  const lim = TargetLimits();
  const unit = UnitLabel();
  const holdTemp = Number(d.HOLD_TEMP) ? d.HOLD_TEMP : FromCelsius(21);
  const standby = d.STANDBY
    ? `<button data-zact="standby">${ICON.power}Take out of standby</button>`
    : `<button data-zact="standby">${ICON.leaf}Put in standby</button>`;
  const lock = d.LOCK
    ? '<button data-zact="unlock">Unlock</button>'
    : '<input type="text" id="zd-pin" class="pin" placeholder="4-digit PIN" maxlength="4" inputmode="numeric" autocomplete="off">' +
      `<button data-zact="lock">${ICON.lock}Lock</button>`;
  const option = (p) => {
    const selected = p.PROFILE_ID === d.ACTIVE_PROFILE ? " selected" : "";
    return `<option value="${Esc(p.PROFILE_ID)}"${selected}>${Esc(p.name)}</option>`;
  };
  const options =
    '<option value="0">None (own comfort levels)</option>' +
    Object.values((status && status.profiles) || {})
      .filter((p) => p && typeof p === "object")
      .map(option)
      .join("");
  return (
    '<div class="panel controls">' +
    FieldRow(
      "Set temperature",
      `<button class="stepper" id="zd-down" data-step="-${lim.step}" aria-label="Down ${lim.step}°">−</button>` +
        NumberInput("zd-set", d.SET_TEMP, lim.min, lim.max, lim.step) +
        `<button class="stepper" id="zd-up" data-step="${lim.step}" aria-label="Up ${lim.step}°">+</button>` +
        `<span class="unit">${unit}</span>` +
        '<button class="primary" data-zact="setTemp">Set</button>'
    ) +
    FieldRow(
      "Hold at",
      Pair(NumberInput("zd-holdtemp", holdTemp, lim.min, lim.max, lim.step), unit) +
        Pair(NumberInput("zd-hours", 1, 0, 99, 1, "Hours"), "h") +
        Pair(NumberInput("zd-mins", 0, 0, 59, 1, "Minutes"), "m") +
        `<button class="primary" data-zact="hold">${ICON.hold}Hold</button>` +
        (d.HOLD_ON ? '<button data-zact="endHold">End hold</button>' : "")
    ) +
    FieldRow("Hold for", holdPresets(d)) +
    FieldRow("Standby (frost only)", standby) +
    FieldRow("Keypad lock", lock) +
    FieldRow(
      "Rename zone",
      `<input type="text" id="zd-name" class="wide" value="${Esc(d.ZONE_NAME)}">` +
        `<button data-zact="rename">${ICON.pencil}Rename</button>`
    ) +
    FieldRow(
      "Stored profile",
      `<select id="zd-profile">${options}</select><button class="primary" data-zact="profile">Apply</button>`
    ) +
    "</div>"
  );
}

// Holds of a set length, until the schedule's next change, or until a time of day,
// at the temperature in the "Hold at" field.
function holdPresets(d) {
  const p = PlanFor(d.ZONE_NAME);
  const next =
    p && p.reason === "schedule" && p.next && Number(p.next.at) > 0
      ? `<button data-hold="next" data-at="${Number(p.next.at)}">Until ${HubHhmm(p.next.at)}</button>`
      : "";
  return (
    '<span class="presets"><button data-hold="60">1 h</button><button data-hold="120">2 h</button>' +
    `<button data-hold="240">4 h</button>${next}</span>` +
    '<span class="pair"><input type="time" id="zd-holdend" aria-label="Hold until">' +
    '<button data-hold="until">Hold until</button></span>'
  );
}

function engineerPanel(e) {
  const row = (r, i) =>
    `<tr><th>${Esc(r.label)}</th><td>` +
    NumberInput(
      "zd-eng" + i,
      e[r.field] === undefined ? "" : e[r.field],
      rowLimits(r).min,
      rowLimits(r).max,
      1,
      r.label
    ) +
    `<span class="unit">${Esc(rowUnit(r))}</span><button class="small" data-eng="${i}">Save</button></td></tr>`;
  const rows = ENGINEER_ROWS.map(row).join("");
  return `<div class="panel"><h3>${ICON.gear}Engineer settings</h3><table class="kv eng">${rows}</table></div>`;
}

// The installer's settings and the device's raw data, closed until asked for.
function installerSection(d, e, serial) {
  return (
    '<details class="installer" id="zd-installer">' +
    `<summary>${ICON.gear}Installer settings</summary>` +
    '<p class="muted">For whoever fitted the heating: how the thermostat switches and what it reports. ' +
    "Everyday changes need none of this.</p>" +
    engineerPanel(e) +
    devicePanel(d, e, serial) +
    "</details>"
  );
}

function engineerTime(ts) {
  const t = Number(ts);
  return t ? new Date(t * 1000).toLocaleString() : "?";
}

function devicePanel(d, e, serial) {
  const level = LEVELS[Number(d.ACTIVE_LEVEL) - 1] || "?";
  const pin = d.PIN_NUMBER ? "••••" : "Not set";
  const rows = [
    ["Device type", Esc(e.DEVICE_TYPE) + " (stat version " + Esc(e.STAT_VERSION) + ")"],
    ["Serial", serial ? '<span class="mono">' + Esc(serial) + "</span>" : "?"],
    ["Sensor", Esc(e.SENSOR_MODE) + " / RF " + Esc(e.RF_SENSOR_MODE)],
    [
      "Mode",
      Esc(d.HC_MODE) + " · " + (d.THERMOSTAT === true ? "thermostat" : "timer") + " · " + Esc(d.FAN_CONTROL),
    ],
    ["Active level", Esc(d.ACTIVE_LEVEL) + " (" + level + ")"],
    ["Stat clock", Esc(Capitalise((d.DATE || "") + " " + (d.TIME || "")))],
    ["Deadband", Esc(e.DEADBAND)],
    ["Window switch", Esc(e.WINDOW_SWITCH_OPEN)],
    ["Engineer data saved", Esc(engineerTime(e.TIMESTAMP))],
    ["PIN", '<span class="pinmask' + (d.PIN_NUMBER ? " set" : "") + '">' + pin + "</span>"],
  ];
  return `<div class="panel"><h3>${ICON.monitor}Device information</h3><table class="kv">${KvRows(rows)}</table></div>`;
}

export function RenderZoneDetail() {
  ZoneStrip($("#zonestrip"), RenderZoneDetail);
  const box = $("#zonedetail");
  const d = DevByName(SelectedZone());
  if (!d) {
    box.innerHTML = "";
    delete box.dataset.zone;
    return;
  }
  const e = EngByName(d.ZONE_NAME);
  const sn = Status().serials && Status().serials[d.ZONE_NAME];
  const serial = Array.isArray(sn) ? sn[1] : undefined;
  const same = box.dataset.zone === d.ZONE_NAME;
  box.dataset.zone = d.ZONE_NAME;
  // Another zone is drawn afresh; the same one again is updated in place, keeping
  // what the user is typing or picking.
  Patch(box, zoneMarkup(d, e, serial), !same);
  DrawZoneChart($(".chartbox", box), d);
  // A target being set by the steppers shows in the field until it settles.
  const want = PendingTarget(d.ZONE_NAME);
  if (want !== undefined) SetDrawn($("#zd-set"), F1(want));
  for (const b of $$("[data-zact]", box)) MarkBusy(b, d.ZONE_NAME + ":" + b.dataset.zact);
  for (const b of $$("[data-eng]", box)) MarkBusy(b, d.ZONE_NAME + ":eng" + b.dataset.eng);
  for (const b of $$("[data-hold]", box)) MarkBusy(b, d.ZONE_NAME + ":hold");
}

function targetLine(d) {
  const want = PendingTarget(d.ZONE_NAME);
  if (want === undefined) return `<span class="target">Target ${Esc(d.SET_TEMP)}°</span>`;
  return `<span class="target pending">Target ${F1(want)}° · pending</span>`;
}

// Why the zone heats to what it does, until when, and what comes next.
function planLine(d) {
  const p = PlanFor(d.ZONE_NAME);
  if (!p || d.OFFLINE || !p.words) return "";
  return `<p class="planwords" data-reason="${Esc(p.reason)}">${Esc(p.words)}</p>`;
}

function zoneMarkup(d, e, serial) {
  const icon = d.HEAT_ON ? ICON.flame : ICON.leaf;
  return (
    '<div class="cols2 zone">' +
    '<div class="col">' +
    `<div class="zonehead"><span class="zoneicon${d.HEAT_ON ? " heat" : ""}">${icon}</span>` +
    `<h2 class="zonename">${Esc(d.ZONE_NAME)}</h2><span class="zoneid">#${Esc(d.DEVICE_ID)}</span></div>` +
    `<div class="zonenow${Stale() ? " stale" : ""}"><span class="bigtemp">${Esc(d.ACTUAL_TEMP)}°</span>` +
    `${targetLine(d)}${StaleMark()}<div class="chips">${zoneChips(d)}</div>${planLine(d)}</div>` +
    '<div class="chartbox" data-keep></div>' +
    controlsPanel(d) +
    "</div>" +
    `<div class="col">${installerSection(d, e, serial)}</div>` +
    "</div>"
  );
}

function zoneControl(btn) {
  const name = SelectedZone();
  const d = DevByName(name);
  if (!d) return;
  const val = (id) => $("#" + id).value;
  // One action at a time from each button, until it has its answer.
  const busy = (run) => WhileBusy(name + ":" + btn.dataset.zact, run);
  switch (btn.dataset.zact) {
    case "setTemp":
      if (!CheckedNumbers([[$("#zd-set"), "target", "°"]])) return;
      DropPending(name);
      return busy(() =>
        Action("setTemp", { zones: [name], temp: val("zd-set") }, name + ": set to " + val("zd-set") + "°")
      );
    case "hold":
      if (
        !CheckedNumbers([
          [$("#zd-holdtemp"), "target", "°"],
          [$("#zd-hours"), "number of hours"],
          [$("#zd-mins"), "number of minutes"],
        ])
      )
        return;
      // The hub takes a hold of no time as the end of the one it has.
      if (Number(val("zd-hours")) === 0 && Number(val("zd-mins")) === 0)
        return RefuseFields([$("#zd-hours"), $("#zd-mins")], "A hold needs at least one minute");
      return busy(() => sendHold(name, val("zd-holdtemp"), val("zd-hours"), val("zd-mins")));
    case "endHold":
      return busy(() => Action("cancelHold", { zones: [name] }, name + ": hold cancelled"));
    case "standby":
      return busy(() =>
        Action("standby", { zones: [name], on: !d.STANDBY }, name + ": standby " + (d.STANDBY ? "off" : "on"))
      );
    case "lock":
      return busy(() => Action("lock", { zones: [name], pin: val("zd-pin") }, name + ": locked"));
    case "unlock":
      return busy(() => Action("unlock", { zones: [name] }, name + ": unlocked"));
    case "rename":
      return renameZone(name, val("zd-name").trim());
    case "profile": {
      const id = Number(val("zd-profile"));
      if (id === 0)
        return busy(() =>
          Action("clearProfile", { zones: [name] }, name + ": now using its own comfort levels")
        );
      return busy(() => Action("runProfile", { profileId: id, zones: [name] }, name + ": profile applied"));
    }
  }
}

async function sendHold(name, temp, hours, minutes) {
  await Action("hold", { zones: [name], temp, hours, minutes }, name + ": hold sent");
  // What the hub holds now, as its status after the action says.
  const now = DevByName(name);
  if (now && now.HOLD_ON) Toast(name + ": holding " + now.HOLD_TEMP + "°");
  else Toast(name + ": the hub holds no temperature now — the hold did not take", true);
}

// A preset hold, sent at once with its length in hours and minutes.
function holdPreset(btn) {
  const name = SelectedZone();
  if (!DevByName(name)) return;
  if (!CheckedNumbers([[$("#zd-holdtemp"), "target", "°"]])) return;
  const kind = btn.dataset.hold;
  const total =
    kind === "next"
      ? MinutesTo(btn.dataset.at)
      : kind === "until"
        ? MinutesUntilClock($("#zd-holdend").value)
        : Number(kind);
  if (!Number.isFinite(total)) return RefuseFields([$("#zd-holdend")], "Pick the time the hold ends");
  const hours = Math.min(99, Math.floor(total / 60));
  const minutes = total - hours * 60 > 59 ? 59 : total - hours * 60;
  WhileBusy(name + ":hold", () => sendHold(name, $("#zd-holdtemp").value, String(hours), String(minutes)));
}

function renameZone(from, to) {
  if (!to || to === from) return;
  ConfirmThen('Rename "' + from + '" to "' + to + '"?', () => {
    // Selected before the reload that follows the action, so the strips and the
    // detail stay on this zone under its new name.
    SelectZone(to);
    Action("renameZone", { from, to }, "Renamed").catch(() => {
      if (SelectedZone() === to) SelectZone(from);
    });
  });
}

function onZoneDetailClick(e) {
  const step = e.target.closest("[data-step]");
  if (step) {
    const d = DevByName(SelectedZone());
    if (!d) return;
    // Taps start from the value in the field, which may have been typed.
    const typed = Number($("#zd-set").value);
    StepTarget(
      d.ZONE_NAME,
      Number.isFinite(typed) && typed > 0 ? typed : d.SET_TEMP,
      Number(step.dataset.step)
    );
    return;
  }
  const eng = e.target.closest("[data-eng]");
  if (eng) {
    const row = ENGINEER_ROWS[Number(eng.dataset.eng)];
    const name = SelectedZone();
    const field = $("#zd-eng" + eng.dataset.eng);
    const unit = rowUnit(row).startsWith("°") ? rowUnit(row) : " " + rowUnit(row);
    if (!CheckedNumbers([[field, row.label.replace(/ \(.*\)$/, "").toLowerCase(), unit]])) return;
    const value = field.value;
    // An installer's value changes how the room heats: asked once more.
    ConfirmThen(
      `Save ${row.label.replace(/ \(.*\)$/, "").toLowerCase()} ${value}${unit} for ${name}? ` +
        "This is an installer setting: a wrong value can make the room heat badly.",
      () =>
        WhileBusy(name + ":eng" + eng.dataset.eng, () =>
          Action(row.action, { zones: [name], [row.param]: value }, name + ": saved")
        )
    );
    return;
  }
  const preset = e.target.closest("[data-hold]");
  if (preset) return holdPreset(preset);
  const btn = e.target.closest("[data-zact]");
  if (btn) zoneControl(btn);
}

export function WireZone() {
  $("#zonedetail").addEventListener("click", onZoneDetailClick);
  WatchEdits($("#zonedetail"));
}
