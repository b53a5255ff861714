// The Hub tab: the hub's clock, modes and settings, and where the dashboard found it.
import { Get } from "./api.js";
import { $, Chip, ConfirmThen, FieldRow, ICON, KvRows, NumberInput } from "./dom.js";
import { Esc, Pad2, TimeOfDay } from "./format.js";
import { Patch, WatchEdits } from "./patch.js";
import { Action, Fire, Status } from "./state.js";
import { Toast } from "./toast.js";

const FORMATS = [
  ["NONPROGRAMMABLE", 0],
  ["24HOURSFIXED", 4],
  ["5DAY/2DAY", 1],
  ["7DAY", 2],
];

const localStamp = (secs) => (Number(secs) ? Esc(new Date(Number(secs) * 1000).toLocaleString()) : "—");

// HUB_TIME counts the hub's wall clock as if it were UTC: read it back in UTC so
// the browser's own zone does not shift it.
function hubClock(t) {
  const d = new Date(Number(t) * 1000);
  const time = Pad2(d.getUTCHours()) + ":" + Pad2(d.getUTCMinutes()) + ":" + Pad2(d.getUTCSeconds());
  const date = d.toLocaleDateString(undefined, {
    day: "numeric",
    month: "short",
    year: "numeric",
    timeZone: "UTC",
  });
  return "<b>" + time + '</b><div class="muted">' + Esc(date) + "</div>";
}

function hubTimePanel(system, live) {
  const ntp = system.NTP_ON === "Running" ? Chip("Running", "good") : Chip(system.NTP_ON, "warn");
  const dst =
    (system.DST_AUTO === true ? "Auto" : "Manual") + " (currently " + (system.DST_ON ? "on" : "off") + ")";
  return (
    `<div class="panel"><h3>${ICON.clock}Time</h3>` +
    '<table class="kv">' +
    KvRows([
      ["Hub local time", hubClock(live.HUB_TIME)],
      ["This device", Esc(new Date().toLocaleString())],
      ["NTP client", ntp],
      ["Time zone offset", Esc(system.TIME_ZONE) + " h"],
      ["DST", Esc(dst)],
    ]) +
    "</table>" +
    FieldRow("NTP", '<button data-hact="ntpOn">Start</button><button data-hact="ntpOff">Stop</button>') +
    FieldRow(
      "Set hub clock",
      '<button data-hact="sync">' + ICON.clock + "Sync from this device's clock</button>"
    ) +
    FieldRow(
      "Time zone (hours from UTC)",
      NumberInput("hub-tz", system.TIME_ZONE, -12, 14, 0.5) + '<button data-hact="tz">Save</button>'
    ) +
    FieldRow(
      "DST",
      '<select id="hub-dst">' +
        ["UK", "EU", "NZ"].map((r) => "<option>" + r + "</option>").join("") +
        "</select>" +
        '<button data-hact="dstOn">Auto on</button><button data-hact="dstOff">Off</button>'
    ) +
    "</div>"
  );
}

function hubModesPanel(system, live) {
  const away = live.HUB_AWAY === true;
  const hol = Status().holiday || {};
  const when = (s) => (Number(s) ? new Date(Number(s) * 1000).toLocaleString() : "—");
  const holiday = Number(hol.start)
    ? Chip(when(hol.start) + " → " + when(hol.end), "warn") +
      '<button data-hact="cancelHoliday">Cancel holiday</button>'
    : Chip("None");
  const hasFormat = system.FORMAT !== undefined && system.FORMAT !== null;
  const formats = FORMATS.map(
    ([name, code]) =>
      `<option${hasFormat && Number(system.FORMAT) === code ? " selected" : ""}>${name}</option>`
  ).join("");
  const units = [
    ["C", "°C"],
    ["F", "°F"],
  ]
    .map(([v, t]) => `<option value="${v}"${system.CORF === v ? " selected" : ""}>${t}</option>`)
    .join("");
  return (
    `<div class="panel"><h3>${ICON.leaf}Modes</h3>` +
    FieldRow(
      "Away",
      (away ? Chip("On", "warn") : Chip("Off")) +
        `<button data-hact="away">${away ? "Turn away off" : "Turn away on"}</button>`
    ) +
    FieldRow("Holiday", holiday) +
    FieldRow(
      "Set holiday",
      '<div class="stack"><label>From <input type="datetime-local" id="hub-holstart"></label>' +
        '<label>To <input type="datetime-local" id="hub-holend"></label></div><button data-hact="holiday">Set holiday</button>'
    ) +
    FieldRow(
      "Schedule format",
      '<select id="hub-format">' + formats + '</select><button data-hact="format">Save</button>'
    ) +
    FieldRow(
      "Temperature unit",
      '<select id="hub-unit">' + units + '</select><button data-hact="unit">Save</button>'
    ) +
    FieldRow("Find the hub", '<button data-hact="identify">' + ICON.flame + "Flash hub LED</button>") +
    "</div>"
  );
}

function hubInfoPanel(system, live) {
  const status = Status();
  const channels = [];
  for (let c = 11; c <= 26; c++)
    channels.push(`<option${String(c) === String(system.ZIGBEE_CHANNEL) ? " selected" : ""}>${c}</option>`);
  const zones = Object.entries(status.zones || {})
    .sort((a, b) => Number(a[1]) - Number(b[1]))
    .map(([name, n]) => `<span class="zonetag">${Esc(name)} <span class="muted">(${Esc(n)})</span></span>`)
    .join(" ");
  const fw = (status.firmware || {})["firmware version"];
  return (
    `<div class="panel"><h3>${ICON.monitor}Hub information</h3>` +
    '<table class="kv">' +
    KvRows([
      ["Hub address", '<span id="hub-addr" data-keep><span class="muted">…</span></span>'],
      ["Firmware", Esc(fw) + " (hub type " + Esc(system.HUB_TYPE) + ")"],
      ["System type", Esc(system.GLOBAL_SYSTEM_TYPE) + " · " + Esc(system.GLOBAL_HC_MODE)],
      ["Heating levels", Esc(system.HEATING_LEVELS)],
      [
        "ZigBee channel",
        '<select id="hub-channel" aria-label="ZigBee channel">' +
          channels.join("") +
          '</select> <button class="small" data-hact="channel">Change</button>',
      ],
      ["Legacy local port", Esc(system.LEGACY_LOCAL_PORT)],
      ["Extended history", Esc(system.EXTENDED_HISTORY)],
      ["Device list changed", localStamp(live.TIMESTAMP_DEVICE_LISTS)],
      ["Engineer data changed", localStamp(live.TIMESTAMP_ENGINEERS)],
      ["Profiles changed", localStamp(live.TIMESTAMP_PROFILE_0)],
      ["System settings changed", localStamp(live.TIMESTAMP_SYSTEM)],
      ["Zones", '<div class="zonetags">' + zones + "</div>"],
    ]) +
    "</table>" +
    '<details class="rawsys"><summary>Raw GET_SYSTEM</summary>' +
    `<pre class="outbox">${Esc(JSON.stringify(system, null, 1))}</pre></details>` +
    "</div>"
  );
}

export function RenderHub() {
  const system = Status().system || {};
  const live = Status().live || {};
  const box = $("#hubdetail");
  Patch(
    box,
    '<div class="cols3 hub">' +
      hubTimePanel(system, live) +
      hubModesPanel(system, live) +
      hubInfoPanel(system, live) +
      "</div>"
  );
  loadHubAddress();
}

async function loadHubAddress() {
  let html;
  try {
    const h = await Get("/api/hub");
    if (h.host) html = '<span class="mono">' + Esc(h.host) + ":" + Esc(h.port) + "</span>";
    else html = h.searching === true ? Chip("Searching the network…", "warn") : Chip("Not found", "warn");
    if (h.lastFound)
      html += ' <span class="muted">· found ' + Esc(TimeOfDay(new Date(h.lastFound))) + "</span>";
    if (h.lastError && !h.host) html += '<span class="muted"> · ' + Esc(h.lastError) + "</span>";
    html += ' <button class="small" data-hact="rediscover">Find hub again</button>';
    const m = h.mqtt || {};
    if (m.state === "connected")
      html += '<div class="muted">MQTT: connected to broker ' + Esc(m.broker) + "</div>";
    else if (m.state === "disconnected")
      html += '<div class="muted">MQTT: not connected: ' + Esc(m.error) + "</div>";
  } catch {
    html = '<span class="mono">configured in config.json</span>';
  }
  // Written only when it changes, so that its button keeps the keyboard's focus.
  const cell = $("#hub-addr");
  if (cell && cell.shownHtml !== html) {
    cell.innerHTML = html;
    cell.shownHtml = html;
  }
}

function changeChannel() {
  const current = String((Status().system || {}).ZIGBEE_CHANNEL);
  const channel = $("#hub-channel").value;
  if (channel === current) {
    Toast("Already on channel " + channel);
    return;
  }
  ConfirmThen(
    "Move the ZigBee network from channel " +
      current +
      " to " +
      channel +
      "?\n\n" +
      "Every thermostat will drop off and re-join, which can take several minutes. Occasionally a stat needs re-pairing afterwards.",
    () =>
      Fire(Action("setChannel", { channel }, "Changing to channel " + channel + ", stats are re-joining…"))
  );
}

// This device's wall clock, as the row "This device" shows it.
function deviceDateTime() {
  const now = new Date();
  return {
    year: now.getFullYear(),
    month: now.getMonth() + 1,
    day: now.getDate(),
    hour: now.getHours(),
    minute: now.getMinutes(),
  };
}

function onHubClick(e) {
  const btn = e.target.closest("[data-hact]");
  if (!btn) return;
  const val = (id) => $("#" + id).value;
  switch (btn.dataset.hact) {
    case "ntpOn":
      return Fire(Action("ntp", { on: true }));
    case "ntpOff":
      return Fire(Action("ntp", { on: false }));
    case "sync":
      return Fire(Action("setDateTime", deviceDateTime(), "Hub clock set"));
    case "tz":
      return Fire(Action("timezone", { tz: val("hub-tz") }));
    case "dstOn":
      return Fire(Action("dst", { on: true, region: val("hub-dst") }));
    case "dstOff":
      return Fire(Action("dst", { on: false }));
    case "away":
      return Fire(Action("away", { on: !((Status().live || {}).HUB_AWAY === true) }));
    case "cancelHoliday":
      return Fire(Action("cancelHoliday", {}));
    case "holiday": {
      const start = val("hub-holstart");
      const end = val("hub-holend");
      if (!start || !end) return Toast("Pick both dates", true);
      return Fire(Action("holiday", { start, end }, "Holiday set"));
    }
    case "format":
      return ConfirmThen("Changing the schedule format rewrites every zone's programme. Continue?", () =>
        Fire(Action("setFormat", { format: val("hub-format") }))
      );
    case "unit":
      return Fire(Action("setTempFormat", { unit: val("hub-unit") }));
    case "identify":
      return Fire(Action("identify", {}, "Hub LED flashing"));
    case "channel":
      return changeChannel();
    case "rediscover":
      return Fire(Action("rediscover", {}, "Searching the network for the hub…"));
  }
}

export function WireHub() {
  $("#hubdetail").addEventListener("click", onHubClick);
  WatchEdits($("#hubdetail"));
}
