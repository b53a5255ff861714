// Brasolo: the dashboard's page script. Plain JavaScript, no build step: every view
// is a section of index.html, filled by writing HTML text and then wiring the
// elements written. Every text from the hub or the user goes through esc() on its
// way into HTML; texts set with textContent need no escaping.
"use strict";

/* ===================================================================== *
 * Constants
 * ===================================================================== */

const LEVELS = ["wake", "leave", "return", "sleep"];
const DAYS7 = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"];
const TABS = ["overview", "zone", "schedule", "profiles", "hub", "history", "host", "phone", "advanced"];

const PHOTOS = [
  "Autumn Fireside Retreat with Sleeping Dog-3.png",
  "Autumn Glow by the Fireside.png",
  "Cosy Autumn Candlelit Living Room.png",
  "Cosy Autumn Living Room Retreat-1.png",
  "Cosy Rustic Autumn Kitchen Glow.png",
  "Autumn Hygge by the Fireside-2.png",
].map((f) => "/img/" + f.replace(/ /g, "%20"));

const REFRESH_MS = 15000; // periodic status load while the page is visible
const CLOCK_MS = 15000;
const DEEPLINK_MS = 200;
const RESIZE_MS = 200;
const PRELOAD_MS = 2500;
const TOAST_MS = 2500;
const TOAST_ERR_MS = 6000;

// Line icons on a 24 × 24 grid, drawn with strokes only.
const ICON_PATHS = {
  leaf: '<path d="M5 20c-.6-8.4 4.6-14.6 15-15.5.4 10.2-5.8 15.9-14 15.3"/><path d="M5 20c2.7-4.4 6.2-7.9 10.4-10.4"/>',
  flame: '<path d="M12 2.5c.8 3 4.6 5.3 5.6 9.1 1 4.3-1.8 9.9-5.6 9.9s-6.8-3.7-6-8c.5-2.4 1.9-3.7 2.9-4.8-.1 2.2.6 3.7 1.9 4.4-.6-3.8.3-7.2 1.2-10.6z"/>',
  clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3.2 2"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>',
  monitor: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5M12 7.6v.1"/>',
  pencil: '<path d="M4 20l1-4L16 5l3 3L8 19z"/><path d="M14 7l3 3"/>',
  power: '<path d="M12 3v8"/><path d="M6.34 7.34a8 8 0 1 0 11.32 0"/>',
  hold: '<path d="M7 3h10M7 21h10"/><path d="M8 3v2.5c0 2.8 4 4.2 4 6.5s-4 3.7-4 6.5V21M16 3v2.5c0 2.8-4 4.2-4 6.5s4 3.7 4 6.5V21"/>',
  lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>',
  cal: '<rect x="3" y="5" width="18" height="16" rx="2"/><path d="M3 10h18M8 3v4M16 3v4"/>',
  home: '<path d="M3 11l9-7 9 7"/><path d="M5 9.5V20h14V9.5"/><path d="M10 20v-6h4v6"/>',
  left: '<path d="M15 5l-7 7 7 7"/>',
  right: '<path d="M9 5l7 7-7 7"/>',
  chip: '<rect x="6" y="6" width="12" height="12" rx="2"/><path d="M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4"/>',
  thermo: '<path d="M14 14.8V4a2 2 0 0 0-4 0v10.8a4 4 0 1 0 4 0z"/>',
  memory: '<rect x="3" y="7" width="18" height="10" rx="1.5"/><path d="M7 17v3M12 17v3M17 17v3M7 10v4M11 10v4M15 10v4"/>',
  disk: '<ellipse cx="12" cy="6" rx="8" ry="3"/><path d="M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6"/><path d="M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3"/>',
};
const ICON = Object.fromEntries(
  Object.entries(ICON_PATHS).map(([name, paths]) => [
    name,
    '<svg class="ic" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
      'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + paths + "</svg>",
  ])
);

// Chart geometry, in view-box units: the plot is inset by these margins.
const CHART = { H: 150, left: 34, right: 10, top: 10, bottom: 24, sampleMin: 15 };
CHART.base = CHART.H - CHART.bottom; // y of the baseline, 126
CHART.plotH = CHART.base - CHART.top; // 116

const ENGINEER_ROWS = [
  { label: "Frost temperature", field: "FROST_TEMP", min: 5, max: 17, unit: "°C", action: "setFrost", param: "temp" },
  { label: "Switching differential", field: "SWITCHING DIFFERENTIAL", min: 0, max: 3, unit: "°C", action: "setDiff", param: "value" },
  { label: "Output delay", field: "OUTPUT_DELAY", min: 0, max: 15, unit: "min", action: "setDelay", param: "value" },
  { label: "Max preheat", field: "MAX_PREHEAT", min: 0, max: 5, unit: "h", action: "setPreheat", param: "value" },
  { label: "Floor limit", field: "FLOOR_LIMIT", min: 20, max: 40, unit: "°C", action: "setFloor", param: "value" },
  { label: "User limit (0 = off)", field: "USER_LIMIT", min: 0, max: 35, unit: "°C", action: "setUserLimit", param: "value" },
];

/* ===================================================================== *
 * Page state
 * ===================================================================== */

let status = null; // body of the last successful /api/status
let selectedZone = null; // zone picked in the zone strips
let toastTimer = 0;

/* ===================================================================== *
 * Helpers
 * ===================================================================== */

const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
function esc(v) {
  return (v === null || v === undefined ? "" : String(v)).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

const pad2 = (n) => String(n).padStart(2, "0");
const hhmm = (d) => pad2(d.getHours()) + ":" + pad2(d.getMinutes());
const capitalise = (s) => String(s).replace(/(^|\s)(\S)/g, (_, sp, c) => sp + c.toUpperCase());
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Redraws `box` with `draw` and, when `same` (the same thing is drawn again), puts
// back what the user had typed or picked in its fields and where the cursor was, so
// that a status refresh or a resize never throws away an edit in progress. A field
// counts as edited when its value differs from the one it was last drawn with.
function redrawKeepingEdits(box, same, draw) {
  const fields = () => $$("input[id], select[id], textarea[id]", box);
  const saved = same ? fields().filter((el) => el.dataset.drawn !== undefined && el.value !== el.dataset.drawn).map((el) => [el.id, el.value]) : [];
  const active = document.activeElement;
  // selectionStart is null (or absent) for a field without a text cursor.
  const focus = same && active && active.id && box.contains(active) ? { id: active.id, start: active.selectionStart, end: active.selectionEnd } : null;
  draw();
  const now = new Map(fields().map((el) => [el.id, el]));
  for (const el of now.values()) el.dataset.drawn = el.value;
  for (const [id, value] of saved) {
    const el = now.get(id);
    if (el && (el.tagName !== "SELECT" || Array.from(el.options).some((o) => o.value === value))) el.value = value;
  }
  const el = focus && now.get(focus.id);
  if (!el) return;
  el.focus({ preventScroll: true });
  if (typeof focus.start === "number") el.setSelectionRange(focus.start, focus.end);
}

function chip(text, cls, icon) {
  return '<span class="chip' + (cls ? " " + cls : "") + '">' + (icon ? ICON[icon] : "") + esc(text) + "</span>";
}

function toast(msg, isErr) {
  const el = $("#toast");
  el.textContent = msg;
  el.className = "toast show" + (isErr ? " err" : "");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => (el.className = "toast"), isErr ? TOAST_ERR_MS : TOAST_MS);
}

function confirmThen(question, step) {
  if (window.confirm(question)) step();
}

// Derived look-ups, recomputed from `status` on every use.
function devices() {
  const list = (status && status.live && Array.isArray(status.live.devices) && status.live.devices) || [];
  return list.slice().sort((a, b) => Number(a.DEVICE_ID) - Number(b.DEVICE_ID));
}
const devByName = (name) => devices().find((d) => d.ZONE_NAME === name);
const engByName = (name) => (status && status.engineers && status.engineers[name]) || {};
function profileById(id) {
  const all = (status && status.profiles) || {};
  return Object.values(all).find((p) => p && p.PROFILE_ID === id);
}

/* ===================================================================== *
 * API client
 * ===================================================================== */

// Fails with one kind of error for everything that is not a good answer: the
// server's `error`, "HTTP <code>", "bad JSON from server" or the network's own.
async function api(path, opts) {
  const res = await fetch(path, opts);
  let body;
  try {
    body = await res.json();
  } catch {
    body = { error: "bad JSON from server" };
  }
  const err = body && typeof body === "object" ? body.error : undefined;
  if (!res.ok || (err !== undefined && err !== null && err !== "")) {
    const msg = err === undefined || err === null || err === "" ? "HTTP " + res.status : err;
    throw new Error(typeof msg === "string" ? msg : JSON.stringify(msg));
  }
  return body;
}

function summarise(result) {
  const first = Array.isArray(result) ? result[0] : result;
  if (first && typeof first === "object" && "result" in first) return String(first.result);
  return "Done";
}

// Posts one action; on success toasts and waits for the forced status reload. A
// failure is toasted and thrown again, so a sequence of actions stops there.
async function action(name, params, msg) {
  let reply;
  try {
    reply = await api("/api/action", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(Object.assign({ action: name }, params)),
    });
  } catch (e) {
    toast("Failed: " + e.message, true);
    throw e;
  }
  toast(msg || summarise(reply.result));
  await loadStatus(true);
  return reply;
}

// Click handlers start actions and have nothing more to do on failure: the toast
// has said it.
const fire = (p) => p.catch(() => {});

async function loadStatus(force) {
  let body;
  try {
    body = await api("/api/status" + (force ? "?force=1" : ""), { cache: "no-store" });
  } catch (e) {
    setDot("bad");
    $("#statusline").textContent = "Hub unreachable";
    toast("Hub unreachable: " + e.message, true);
    return;
  }
  status = body;
  setDot("");
  renderHeader();
  renderOverview();
  renderZoneSelects();
  const redraw = STATUS_REDRAW[document.body.dataset.tab];
  if (redraw) redraw();
}

/* ===================================================================== *
 * Header
 * ===================================================================== */

function setDot(kind) {
  $("#statusdot").className = "dot" + (kind ? " " + kind : "");
}

function renderHeader() {
  const list = devices();
  const live = status.live || {};
  const system = status.system || {};
  const total = list.length;
  const heating = list.filter((d) => d.HEAT_ON === true).length;
  const standby = list.filter((d) => d.STANDBY === true).length;
  const offline = list.filter((d) => d.OFFLINE === true).length;

  let lines;
  let dot = "";
  if (offline > 0) {
    lines = [offline + " zone" + (offline > 1 ? "s" : "") + " offline"];
    dot = "bad";
  } else if (heating > 0) {
    lines = [heating + (heating === 1 ? " zone" : " zones"), "heating"];
  } else if (standby === total) {
    lines = [total + " zones", "in standby"];
  } else if (standby > 0) {
    lines = [standby + " in standby", total - standby + " idle"];
  } else {
    lines = [total + " zones", "all idle"];
  }
  if (live.HUB_AWAY === true) lines[lines.length - 1] += " · away";
  if (live.HUB_HOLIDAY === true) lines[lines.length - 1] += " · holiday";
  if (system.NTP_ON !== "Running" && dot === "") dot = "warn";
  $("#statusline").textContent = lines.join("\n");
  setDot(dot);

  const h = new Date().getHours();
  $("#greeting").textContent = h < 12 ? "Good morning" : h < 18 ? "Good afternoon" : "Good evening";
  let sub;
  if (offline > 0) sub = offline + " zone" + (offline > 1 ? "s are" : " is") + " offline";
  else if (heating > 0) {
    const names = list.filter((d) => d.HEAT_ON === true).map((d) => d.ZONE_NAME);
    sub = "Warming up: " + names.slice(0, 3).join(", ") + (names.length > 3 ? " and more" : "");
  } else if (standby === total) sub = "Your home is cosy and in standby";
  else if (live.HUB_HOLIDAY === true) sub = "Holiday mode is on";
  else if (live.HUB_AWAY === true) sub = "Away mode is on";
  else sub = "Your home is cosy, nothing is calling for heat";
  $("#herosub").textContent = sub;

  $("#cancelholds").hidden = !list.some((d) => d.HOLD_ON === true);
}

function tickClock() {
  const now = new Date();
  $("#clocktime").textContent = hhmm(now);
  $("#clockdate").textContent = now.toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" });
}

/* ===================================================================== *
 * Overview
 * ===================================================================== */

function cardStateChip(d) {
  if (d.OFFLINE) return chip("Offline", "bad");
  if (d.STANDBY) return chip("Standby", "", "leaf");
  if (d.HEAT_ON) return chip("Heating", "heat", "flame");
  return chip("Idle");
}

function renderOverview() {
  $("#zonegrid").innerHTML = devices()
    .map((d) => {
      const cls = "card" + (d.OFFLINE ? " offline" : "") + (d.HEAT_ON && !d.OFFLINE ? " heating" : "");
      const standbyBtn = d.STANDBY
        ? '<button class="quick" data-quick="standby" title="Take out of standby">' + ICON.power + "</button>"
        : '<button class="quick" data-quick="standby" title="Put in standby">' + ICON.leaf + "</button>";
      return (
        '<div class="' + cls + '" tabindex="0" data-zone="' + esc(d.ZONE_NAME) + '">' +
        '<div class="card-head"><span class="card-name">' + esc(d.ZONE_NAME) + "</span>" +
        '<span class="card-id">#' + esc(d.DEVICE_ID) + "</span></div>" +
        '<div class="card-temp">' + esc(d.ACTUAL_TEMP) + "°</div>" +
        '<div class="card-set">Set ' + esc(d.SET_TEMP) + "°" + (d.HOLD_ON ? " · hold" : "") + "</div>" +
        '<div class="chips">' + cardStateChip(d) + (d.HOLD_ON ? chip("Hold", "warn", "hold") : "") + "</div>" +
        '<div class="quickrow">' +
        '<button class="quick" data-quick="down" title="Target down 0.5°">−</button>' +
        '<button class="quick" data-quick="up" title="Target up 0.5°">+</button>' +
        standbyBtn +
        "</div></div>"
      );
    })
    .join("");
}

function quickAction(name, kind) {
  const d = devByName(name);
  if (!d) return;
  if (kind === "standby") {
    const on = !d.STANDBY;
    fire(action("standby", { zones: [name], on }, name + ": standby " + (d.STANDBY ? "off" : "on")));
    return;
  }
  const t = Number(d.SET_TEMP);
  const n = kind === "up" ? Math.min(35, t + 0.5) : Math.max(5, t - 0.5);
  fire(action("setTemp", { zones: [name], temp: n }, name + ": set to " + n.toFixed(1) + "°"));
}

function onGridClick(e) {
  const card = e.target.closest(".card");
  if (!card) return;
  const quick = e.target.closest("[data-quick]");
  if (quick) return quickAction(card.dataset.zone, quick.dataset.quick);
  selectedZone = card.dataset.zone;
  switchTab("zone");
}

function onGridKey(e) {
  if ((e.key === "Enter" || e.key === " ") && e.target.classList.contains("card")) {
    e.preventDefault();
    selectedZone = e.target.dataset.zone;
    switchTab("zone");
  }
}

const BULK = {
  standbyOff: {
    question: "Take ALL zones out of standby so they follow their schedules?",
    run: (zones) => action("standby", { zones, on: false }, "All zones out of standby"),
  },
  standbyOn: {
    question: "Put ALL zones into standby (frost protection only)?",
    run: (zones) => action("standby", { zones, on: true }, "All zones in standby"),
  },
  cancelHold: {
    question: "Cancel holds on all zones?",
    run: (zones) => action("cancelHold", { zones }, "Holds cancelled"),
  },
};

function onBulk(e) {
  const bulk = BULK[e.currentTarget.dataset.bulk];
  const zones = devices().map((d) => d.ZONE_NAME);
  confirmThen(bulk.question, () => fire(bulk.run(zones)));
}

/* ===================================================================== *
 * Picker strips
 * ===================================================================== */

function stripEdges(box) {
  const row = $(".strip-row", box);
  if (!row) return;
  box.classList.toggle("can-left", row.scrollLeft > 2);
  box.classList.toggle("can-right", row.scrollLeft + row.clientWidth < row.scrollWidth - 2);
}

function buildStrip(box, names, onPick) {
  const key = names.join("|");
  if (box.stripKey === key) return; // unchanged: keep the scroll position
  box.stripKey = key;
  if (box.stripObserver) box.stripObserver.disconnect();
  box.innerHTML =
    '<button class="strip-arrow left" aria-label="Scroll left">' + ICON.left + "</button>" +
    '<div class="strip-row" role="tablist">' +
    names.map((n) => '<button role="tab" aria-selected="false" data-z="' + esc(n) + '">' + esc(n) + "</button>").join("") +
    "</div>" +
    '<button class="strip-arrow right" aria-label="Scroll right">' + ICON.right + "</button>";
  const row = $(".strip-row", box);
  const scrollBy = (dir) => row.scrollBy({ left: dir * 0.7 * row.clientWidth, behavior: "smooth" });
  $(".strip-arrow.left", box).addEventListener("click", () => scrollBy(-1));
  $(".strip-arrow.right", box).addEventListener("click", () => scrollBy(1));
  row.addEventListener("click", (e) => {
    const b = e.target.closest("[data-z]");
    if (b) onPick(b.dataset.z);
  });
  row.addEventListener("scroll", () => stripEdges(box), { passive: true });
  box.stripObserver = new ResizeObserver(() => stripEdges(box));
  box.stripObserver.observe(row);
  stripEdges(box);
}

const STRIP_MARGIN = 48; // a picked name is scrolled at least this far inside the row

function syncStrip(box, name) {
  let picked = null;
  for (const b of $$("[data-z]", box)) {
    const on = b.dataset.z === name;
    b.classList.toggle("active", on);
    b.setAttribute("aria-selected", on ? "true" : "false");
    if (on) picked = b;
  }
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

function syncZoneStrips() {
  syncStrip($("#zonestrip"), selectedZone);
  syncStrip($("#schedstrip"), selectedZone);
}

function renderZoneSelects() {
  const names = devices().map((d) => d.ZONE_NAME);
  if (!selectedZone || !names.includes(selectedZone)) selectedZone = names.length ? names[0] : null;
  buildStrip($("#zonestrip"), names, (n) => {
    selectedZone = n;
    renderZoneDetail();
  });
  buildStrip($("#schedstrip"), names, (n) => {
    selectedZone = n;
    syncZoneStrips();
    if (TAB_FILL.schedule) TAB_FILL.schedule();
  });
  syncZoneStrips();
}

/* ===================================================================== *
 * Zone detail
 * ===================================================================== */

function zoneChips(d) {
  const out = [];
  if (d.OFFLINE) out.push(chip("Offline", "bad"));
  if (d.STANDBY) out.push(chip("Standby", "", "leaf"));
  else if (d.HEAT_ON) out.push(chip("Heating", "heat", "flame"));
  else out.push(chip("Idle"));
  if (d.HOLD_ON) out.push(chip("Hold " + d.HOLD_TEMP + "° for " + d.HOLD_TIME, "warn", "hold"));
  if (d.PREHEAT_ACTIVE) out.push(chip("Preheat", "heat"));
  if (d.ACTIVE_PROFILE) {
    const p = profileById(d.ACTIVE_PROFILE);
    out.push(chip("Profile: " + (p ? p.name : "#" + d.ACTIVE_PROFILE)));
  }
  if (d.LOCK) out.push(chip("Locked", "warn", "lock"));
  if (d.LOW_BATTERY) out.push(chip("Low battery", "bad"));
  if (d.WINDOW_OPEN) out.push(chip("Window open", "warn"));
  if (d.AWAY) out.push(chip("Away", "warn"));
  if (d.HOLIDAY) out.push(chip("Holiday", "warn"));
  return out.join("");
}

// A sample is a reading when it is a plausible temperature; anything else (the
// zeros of a thermostat that has just re-joined included) is a gap.
function reading(v) {
  const t = Number(v);
  return Number.isFinite(t) && t > 0 && t < 100 ? t : null;
}

const chartX = (i, n, W) => CHART.left + (n > 1 ? i / (n - 1) : 0) * (W - CHART.left - CHART.right);
const chartY = (t, lo, hi) => CHART.top + (1 - (t - lo) / (hi - lo)) * CHART.plotH;
const f1 = (v) => v.toFixed(1);

// The moment the newest sample stands for: now, at the thermostat's own hour and
// minute when its TIME reads like one.
function chartNow(time) {
  const now = new Date();
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(time === undefined || time === null ? "" : time));
  if (m) now.setHours(Number(m[1]), Number(m[2]), 0, 0);
  return now;
}

function chart(samples, time, width) {
  const vals = (Array.isArray(samples) ? samples : []).map(reading);
  const readings = vals.filter((v) => v !== null);
  if (readings.length < 2) {
    return '<p class="chart-empty">Not enough readings yet. The thermostat fills its 24-hour buffer one sample every 15 minutes.</p>';
  }
  const W = Number.isFinite(width) ? Math.max(320, Math.round(width)) : 640;
  const H = CHART.H;
  const n = vals.length;
  let lo = Math.floor(Math.min(...readings) - 1);
  let hi = Math.ceil(Math.max(...readings) + 1);
  if (hi - lo < 4) {
    lo -= 1;
    hi += 1;
  }
  const x = (i) => chartX(i, n, W);
  const y = (t) => chartY(t, lo, hi);

  let line = "";
  let area = "";
  for (let i = 0; i < n; ) {
    if (vals[i] === null) {
      i++;
      continue;
    }
    const start = i;
    let run = "M" + f1(x(i)) + " " + f1(y(vals[i]));
    for (i++; i < n && vals[i] !== null; i++) run += " L" + f1(x(i)) + " " + f1(y(vals[i]));
    const end = i - 1;
    line += run;
    area += "M" + f1(x(start)) + " " + CHART.base + " " + run.replace(/^M/, "L") + " L" + f1(x(end)) + " " + CHART.base + " Z";
  }

  let axes = "";
  for (const v of [lo, (lo + hi) / 2, hi]) {
    const gy = f1(y(v));
    axes += '<line class="grid" x1="' + CHART.left + '" x2="' + (W - CHART.right) + '" y1="' + gy + '" y2="' + gy + '"/>';
    axes += '<text class="ylab" x="28" y="' + f1(y(v) + 4) + '" text-anchor="end">' + Math.round(v) + "°</text>";
  }
  const now = chartNow(time).getTime();
  for (let i = 0; i < n; i += 16) {
    const at = new Date(now - (n - 1 - i) * CHART.sampleMin * 60000);
    axes += '<text class="xlab" x="' + f1(x(i)) + '" y="' + (H - 6) + '" text-anchor="' + (i === 0 ? "start" : "middle") + '">' + hhmm(at) + "</text>";
  }

  return (
    '<svg class="chart" viewBox="0 0 ' + W + " " + H + '" preserveAspectRatio="none" height="' + H + '"' +
    ' data-samples="' + vals.map((v) => (v === null ? "" : v)).join(",") + '" data-lo="' + lo + '" data-hi="' + hi + '" data-w="' + W + '">' +
    '<defs><linearGradient id="chartfill" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="#f3b562" stop-opacity="0.28"/><stop offset="1" stop-color="#f3b562" stop-opacity="0"/>' +
    "</linearGradient></defs>" +
    axes +
    '<path class="area" d="' + area + '" fill="url(#chartfill)"/>' +
    '<path class="line" d="' + line + '"/>' +
    '<line class="guide" x1="0" x2="0" y1="' + CHART.top + '" y2="' + CHART.base + '" visibility="hidden"/>' +
    '<circle class="hoverdot" r="4" cx="0" cy="0" visibility="hidden"/>' +
    '<rect class="hit" x="' + CHART.left + '" y="0" width="' + (W - CHART.left) + '" height="' + H + '" fill="transparent"/>' +
    "</svg>"
  );
}

function sampleAge(steps) {
  if (steps === 0) return "latest";
  const m = steps * CHART.sampleMin;
  return Math.floor(m / 60) + "h" + (m % 60 ? (m % 60) + "m" : "") + " ago";
}

function wireChart(box) {
  const svg = $("svg.chart", box);
  const tip = $(".chart-tip", box);
  const guide = $(".guide", svg);
  const dot = $(".hoverdot", svg);
  const vals = svg.dataset.samples.split(",").map((s) => (s === "" ? null : Number(s)));
  const lo = Number(svg.dataset.lo);
  const hi = Number(svg.dataset.hi);
  const W = Number(svg.dataset.w);
  const n = vals.length;

  const hide = () => {
    guide.setAttribute("visibility", "hidden");
    dot.setAttribute("visibility", "hidden");
    tip.hidden = true;
  };
  svg.addEventListener("mouseleave", hide);
  svg.addEventListener("mousemove", (e) => {
    const r = svg.getBoundingClientRect();
    const vx = ((e.clientX - r.left) / r.width) * W;
    const i = Math.round(clamp((vx - CHART.left) / (W - CHART.left - CHART.right), 0, 1) * (n - 1));
    const px = chartX(i, n, W);
    guide.setAttribute("x1", f1(px));
    guide.setAttribute("x2", f1(px));
    guide.setAttribute("visibility", "visible");
    const age = sampleAge(n - 1 - i);
    let py;
    if (vals[i] === null) {
      dot.setAttribute("visibility", "hidden");
      tip.textContent = "no reading · " + age;
      py = CHART.top;
    } else {
      py = chartY(vals[i], lo, hi);
      dot.setAttribute("cx", f1(px));
      dot.setAttribute("cy", f1(py));
      dot.setAttribute("visibility", "visible");
      tip.textContent = vals[i].toFixed(1) + "° · " + age;
    }
    const b = box.getBoundingClientRect();
    tip.style.left = r.left - b.left + (px / W) * r.width + "px";
    tip.style.top = r.top - b.top + (py / CHART.H) * r.height + "px";
    tip.hidden = false;
  });
}

function fieldRow(label, body) {
  return '<div class="field"><label>' + esc(label) + '</label><div class="fieldbody">' + body + "</div></div>";
}

function numberInput(id, value, min, max, step) {
  return '<input type="number" id="' + id + '" min="' + min + '" max="' + max + '" step="' + step + '" value="' + esc(value) + '">';
}

// An input and its unit, kept on one line when the row wraps.
const pair = (input, unit) => '<span class="pair">' + input + '<span class="unit">' + esc(unit) + "</span></span>";

function controlsPanel(d) {
  const holdTemp = Number(d.HOLD_TEMP) ? d.HOLD_TEMP : 21;
  const standby = d.STANDBY
    ? '<button data-zact="standby">' + ICON.power + "Take out of standby</button>"
    : '<button data-zact="standby">' + ICON.leaf + "Put in standby</button>";
  const lock = d.LOCK
    ? '<button data-zact="unlock">Unlock</button>'
    : '<input type="text" id="zd-pin" class="pin" placeholder="4-digit PIN" maxlength="4" inputmode="numeric" autocomplete="off">' +
      '<button data-zact="lock">' + ICON.lock + "Lock</button>";
  const options =
    '<option value="0">None (own comfort levels)</option>' +
    Object.values((status && status.profiles) || {})
      .filter((p) => p && typeof p === "object")
      .map((p) => '<option value="' + esc(p.PROFILE_ID) + '"' + (p.PROFILE_ID === d.ACTIVE_PROFILE ? " selected" : "") + ">" + esc(p.name) + "</option>")
      .join("");
  return (
    '<div class="panel controls">' +
    fieldRow(
      "Set temperature",
      '<button class="stepper" data-step="-0.5" aria-label="Down 0.5°">−</button>' +
        numberInput("zd-set", d.SET_TEMP, 5, 35, 0.5) +
        '<button class="stepper" data-step="0.5" aria-label="Up 0.5°">+</button><span class="unit">°C</span>' +
        '<button class="primary" data-zact="setTemp">Set</button>'
    ) +
    fieldRow(
      "Hold at",
      pair(numberInput("zd-holdtemp", holdTemp, 5, 35, 0.5), "°C") +
        pair(numberInput("zd-hours", 1, 0, 99, 1), "h") +
        pair(numberInput("zd-mins", 0, 0, 59, 1), "m") +
        '<button class="primary" data-zact="hold">' + ICON.hold + "Hold</button>" +
        (d.HOLD_ON ? '<button data-zact="endHold">End hold</button>' : "")
    ) +
    fieldRow("Standby (frost only)", standby) +
    fieldRow("Keypad lock", lock) +
    fieldRow(
      "Rename zone",
      '<input type="text" id="zd-name" class="wide" value="' + esc(d.ZONE_NAME) + '">' +
        '<button data-zact="rename">' + ICON.pencil + "Rename</button>"
    ) +
    fieldRow(
      "Stored profile",
      '<select id="zd-profile">' + options + '</select><button class="primary" data-zact="profile">Apply</button>'
    ) +
    "</div>"
  );
}

function engineerPanel(e) {
  const rows = ENGINEER_ROWS.map(
    (r, i) =>
      "<tr><th>" + esc(r.label) + "</th><td>" +
      numberInput("zd-eng" + i, e[r.field] === undefined ? "" : e[r.field], r.min, r.max, 1) +
      '<span class="unit">' + esc(r.unit) + '</span><button class="small" data-eng="' + i + '">Save</button></td></tr>'
  ).join("");
  return '<div class="panel"><h3>' + ICON.gear + 'Engineer settings</h3><table class="kv eng">' + rows + "</table></div>";
}

function engineerTime(ts) {
  const t = Number(ts);
  return t ? new Date(t * 1000).toLocaleString() : "?";
}

function devicePanel(d, e, serial) {
  const level = LEVELS[Number(d.ACTIVE_LEVEL) - 1] || "?";
  const pin = d.PIN_NUMBER ? "••••" : "Not set";
  const rows = [
    ["Device type", esc(e.DEVICE_TYPE) + " (stat version " + esc(e.STAT_VERSION) + ")"],
    ["Serial", serial ? '<span class="mono">' + esc(serial) + "</span>" : "?"],
    ["Sensor", esc(e.SENSOR_MODE) + " / RF " + esc(e.RF_SENSOR_MODE)],
    ["Mode", esc(d.HC_MODE) + " · " + (d.THERMOSTAT === true ? "thermostat" : "timer") + " · " + esc(d.FAN_CONTROL)],
    ["Active level", esc(d.ACTIVE_LEVEL) + " (" + level + ")"],
    ["Stat clock", esc(capitalise((d.DATE || "") + " " + (d.TIME || "")))],
    ["Deadband", esc(e.DEADBAND)],
    ["Window switch", esc(e.WINDOW_SWITCH_OPEN)],
    ["Engineer data saved", esc(engineerTime(e.TIMESTAMP))],
    ["PIN", '<span class="pinmask' + (d.PIN_NUMBER ? " set" : "") + '">' + pin + "</span>"],
  ];
  return (
    '<div class="panel"><h3>' + ICON.monitor + 'Device information</h3><table class="kv">' +
    rows.map(([k, v]) => "<tr><th>" + esc(k) + "</th><td>" + v + "</td></tr>").join("") +
    "</table></div>"
  );
}

function renderZoneDetail() {
  syncZoneStrips();
  const box = $("#zonedetail");
  const d = devByName(selectedZone);
  if (!d) {
    box.innerHTML = "";
    delete box.dataset.zone;
    return;
  }
  const e = engByName(d.ZONE_NAME);
  const sn = status.serials && status.serials[d.ZONE_NAME];
  const serial = Array.isArray(sn) ? sn[1] : undefined;
  const same = box.dataset.zone === d.ZONE_NAME;
  box.dataset.zone = d.ZONE_NAME;
  redrawKeepingEdits(box, same, () => drawZoneDetail(box, d, e, serial));
}

function drawZoneDetail(box, d, e, serial) {
  box.innerHTML =
    '<div class="cols2 zone">' +
    '<div class="col">' +
    '<div class="zonehead"><span class="zoneicon' + (d.HEAT_ON ? " heat" : "") + '">' + (d.HEAT_ON ? ICON.flame : ICON.leaf) + "</span>" +
    '<h2 class="zonename">' + esc(d.ZONE_NAME) + '</h2><span class="zoneid">#' + esc(d.DEVICE_ID) + "</span></div>" +
    '<div class="zonenow"><span class="bigtemp">' + esc(d.ACTUAL_TEMP) + "°</span>" +
    '<span class="target">Target ' + esc(d.SET_TEMP) + '°</span><div class="chips">' + zoneChips(d) + "</div></div>" +
    '<div class="chartbox"><div class="chart-tip" hidden></div></div>' +
    controlsPanel(d) +
    "</div>" +
    '<div class="col">' + engineerPanel(e) + devicePanel(d, e, serial) + "</div>" +
    "</div>";
  const chartBox = $(".chartbox", box);
  chartBox.insertAdjacentHTML("afterbegin", chart(d.RECENT_TEMPS, d.TIME, chartBox.clientWidth - 28));
  if ($("svg.chart", chartBox)) wireChart(chartBox);
}

function zoneControl(btn) {
  const name = selectedZone;
  const d = devByName(name);
  if (!d) return;
  const val = (id) => $("#" + id).value;
  switch (btn.dataset.zact) {
    case "setTemp":
      return fire(action("setTemp", { zones: [name], temp: val("zd-set") }, name + ": set to " + val("zd-set") + "°"));
    case "hold":
      return fire(
        action("hold", { zones: [name], temp: val("zd-holdtemp"), hours: val("zd-hours"), minutes: val("zd-mins") }, name + ": holding " + val("zd-holdtemp") + "°")
      );
    case "endHold":
      return fire(action("cancelHold", { zones: [name] }, name + ": hold cancelled"));
    case "standby":
      return fire(action("standby", { zones: [name], on: !d.STANDBY }, name + ": standby " + (d.STANDBY ? "off" : "on")));
    case "lock":
      return fire(action("lock", { zones: [name], pin: val("zd-pin") }, name + ": locked"));
    case "unlock":
      return fire(action("unlock", { zones: [name] }, name + ": unlocked"));
    case "rename":
      return renameZone(name, val("zd-name").trim());
    case "profile": {
      const id = Number(val("zd-profile"));
      if (id === 0) return fire(action("clearProfile", { zones: [name] }, name + ": now using its own comfort levels"));
      return fire(action("runProfile", { profileId: id, zones: [name] }, name + ": profile applied"));
    }
  }
}

function renameZone(from, to) {
  if (!to || to === from) return;
  confirmThen('Rename "' + from + '" to "' + to + '"?', () => {
    // Selected before the reload that follows the action, so the strips and the
    // detail stay on this zone under its new name.
    selectedZone = to;
    action("renameZone", { from, to }, "Renamed").catch(() => {
      if (selectedZone === to) selectedZone = from;
    });
  });
}

function onZoneDetailClick(e) {
  const step = e.target.closest("[data-step]");
  if (step) {
    const input = $("#zd-set");
    const v = Number(input.value);
    const delta = Number(step.dataset.step);
    input.value = (delta < 0 ? Math.max(5, v + delta) : Math.min(35, v + delta)).toFixed(1);
    return;
  }
  const eng = e.target.closest("[data-eng]");
  if (eng) {
    const row = ENGINEER_ROWS[Number(eng.dataset.eng)];
    const name = selectedZone;
    const value = $("#zd-eng" + eng.dataset.eng).value;
    fire(action(row.action, { zones: [name], [row.param]: value }, name + ": saved"));
    return;
  }
  const btn = e.target.closest("[data-zact]");
  if (btn) zoneControl(btn);
}

/* ===================================================================== *
 * Hub
 * ===================================================================== */

const FORMATS = [
  ["NONPROGRAMMABLE", 0],
  ["24HOURSFIXED", 4],
  ["5DAY/2DAY", 1],
  ["7DAY", 2],
];
const READ_PREFIXES = ["GET_", "READ_", "VIEW_", "INFO", "FIRMWARE", "DEVICES_SN", "STATISTICS", "ENGINEERS_DATA"];

const kvRows = (rows) => rows.map(([k, v]) => "<tr><th>" + esc(k) + "</th><td>" + v + "</td></tr>").join("");
const localStamp = (secs) => (Number(secs) ? esc(new Date(Number(secs) * 1000).toLocaleString()) : "—");
const timeOfDay = (d) => d.toLocaleTimeString();

// HUB_TIME counts the hub's wall clock as if it were UTC: read it back in UTC so
// the browser's own zone does not shift it.
function hubClock(t) {
  const d = new Date(Number(t) * 1000);
  const time = pad2(d.getUTCHours()) + ":" + pad2(d.getUTCMinutes()) + ":" + pad2(d.getUTCSeconds());
  const date = d.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric", timeZone: "UTC" });
  return "<b>" + time + '</b><div class="muted">' + esc(date) + "</div>";
}

function hubTimePanel(system, live) {
  const ntp = system.NTP_ON === "Running" ? chip("Running", "good") : chip(system.NTP_ON, "warn");
  const dst = (system.DST_AUTO === true ? "Auto" : "Manual") + " (currently " + (system.DST_ON ? "on" : "off") + ")";
  return (
    '<div class="panel"><h3>' + ICON.clock + "Time</h3>" +
    '<table class="kv">' +
    kvRows([
      ["Hub local time", hubClock(live.HUB_TIME)],
      ["This device", esc(new Date().toLocaleString())],
      ["NTP client", ntp],
      ["Time zone offset", esc(system.TIME_ZONE) + " h"],
      ["DST", esc(dst)],
    ]) +
    "</table>" +
    fieldRow("NTP", '<button data-hact="ntpOn">Start</button><button data-hact="ntpOff">Stop</button>') +
    fieldRow("Set hub clock", '<button data-hact="sync">' + ICON.clock + "Sync from this device's clock</button>") +
    fieldRow("Time zone (hours from UTC)", numberInput("hub-tz", system.TIME_ZONE, -12, 14, 0.5) + '<button data-hact="tz">Save</button>') +
    fieldRow(
      "DST",
      '<select id="hub-dst">' + ["UK", "EU", "NZ"].map((r) => "<option>" + r + "</option>").join("") + "</select>" +
        '<button data-hact="dstOn">Auto on</button><button data-hact="dstOff">Off</button>'
    ) +
    "</div>"
  );
}

function hubModesPanel(system, live) {
  const away = live.HUB_AWAY === true;
  const hol = status.holiday || {};
  const when = (s) => (Number(s) ? new Date(Number(s) * 1000).toLocaleString() : "—");
  const holiday = Number(hol.start)
    ? chip(when(hol.start) + " → " + when(hol.end), "warn") + '<button data-hact="cancelHoliday">Cancel holiday</button>'
    : chip("None");
  const formats = FORMATS.map(([name, code]) => "<option" + (Number(system.FORMAT) === code && system.FORMAT !== undefined && system.FORMAT !== null ? " selected" : "") + ">" + name + "</option>").join("");
  const units = [["C", "°C"], ["F", "°F"]].map(([v, t]) => '<option value="' + v + '"' + (system.CORF === v ? " selected" : "") + ">" + t + "</option>").join("");
  return (
    '<div class="panel"><h3>' + ICON.leaf + "Modes</h3>" +
    fieldRow("Away", (away ? chip("On", "warn") : chip("Off")) + '<button data-hact="away">' + (away ? "Turn away off" : "Turn away on") + "</button>") +
    fieldRow("Holiday", holiday) +
    fieldRow(
      "Set holiday",
      '<div class="stack"><label>From <input type="datetime-local" id="hub-holstart"></label>' +
        '<label>To <input type="datetime-local" id="hub-holend"></label></div><button data-hact="holiday">Set holiday</button>'
    ) +
    fieldRow("Schedule format", '<select id="hub-format">' + formats + '</select><button data-hact="format">Save</button>') +
    fieldRow("Temperature unit", '<select id="hub-unit">' + units + '</select><button data-hact="unit">Save</button>') +
    fieldRow("Find the hub", '<button data-hact="identify">' + ICON.flame + "Flash hub LED</button>") +
    "</div>"
  );
}

function hubInfoPanel(system, live) {
  const channels = [];
  for (let c = 11; c <= 26; c++) channels.push("<option" + (String(c) === String(system.ZIGBEE_CHANNEL) ? " selected" : "") + ">" + c + "</option>");
  const zones = Object.entries(status.zones || {})
    .sort((a, b) => Number(a[1]) - Number(b[1]))
    .map(([name, n]) => '<span class="zonetag">' + esc(name) + ' <span class="muted">(' + esc(n) + ")</span></span>")
    .join(" ");
  const fw = (status.firmware || {})["firmware version"];
  return (
    '<div class="panel"><h3>' + ICON.monitor + "Hub information</h3>" +
    '<table class="kv">' +
    kvRows([
      ["Hub address", '<span id="hub-addr"><span class="muted">…</span></span>'],
      ["Firmware", esc(fw) + " (hub type " + esc(system.HUB_TYPE) + ")"],
      ["System type", esc(system.GLOBAL_SYSTEM_TYPE) + " · " + esc(system.GLOBAL_HC_MODE)],
      ["Heating levels", esc(system.HEATING_LEVELS)],
      ["ZigBee channel", '<select id="hub-channel">' + channels.join("") + '</select> <button class="small" data-hact="channel">Change</button>'],
      ["Legacy local port", esc(system.LEGACY_LOCAL_PORT)],
      ["Extended history", esc(system.EXTENDED_HISTORY)],
      ["Device list changed", localStamp(live.TIMESTAMP_DEVICE_LISTS)],
      ["Engineer data changed", localStamp(live.TIMESTAMP_ENGINEERS)],
      ["Profiles changed", localStamp(live.TIMESTAMP_PROFILE_0)],
      ["System settings changed", localStamp(live.TIMESTAMP_SYSTEM)],
      ["Zones", '<div class="zonetags">' + zones + "</div>"],
    ]) +
    "</table>" +
    '<details class="rawsys"><summary>Raw GET_SYSTEM</summary><pre class="outbox">' + esc(JSON.stringify(system, null, 1)) + "</pre></details>" +
    "</div>"
  );
}

function renderHub() {
  const system = status.system || {};
  const live = status.live || {};
  const box = $("#hubdetail");
  redrawKeepingEdits(box, box.firstChild !== null, () => {
    box.innerHTML = '<div class="cols3 hub">' + hubTimePanel(system, live) + hubModesPanel(system, live) + hubInfoPanel(system, live) + "</div>";
  });
  loadHubAddress();
}

async function loadHubAddress() {
  let html;
  try {
    const h = await api("/api/hub", { cache: "no-store" });
    if (h.host) html = '<span class="mono">' + esc(h.host) + ":" + esc(h.port) + "</span>";
    else html = h.searching === true ? chip("Searching the network…", "warn") : chip("Not found", "warn");
    if (h.lastFound) html += ' <span class="muted">· found ' + esc(timeOfDay(new Date(h.lastFound))) + "</span>";
    if (h.lastError && !h.host) html += '<span class="muted"> · ' + esc(h.lastError) + "</span>";
    html += ' <button class="small" data-hact="rediscover">Find hub again</button>';
  } catch {
    html = '<span class="mono">configured in config.json</span>';
  }
  const cell = $("#hub-addr");
  if (cell) cell.innerHTML = html;
}

function changeChannel() {
  const current = String((status.system || {}).ZIGBEE_CHANNEL);
  const channel = $("#hub-channel").value;
  if (channel === current) {
    toast("Already on channel " + channel);
    return;
  }
  confirmThen(
    "Move the ZigBee network from channel " + current + " to " + channel + "?\n\n" +
      "Every thermostat will drop off and re-join, which can take several minutes. Occasionally a stat needs re-pairing afterwards.",
    () => fire(action("setChannel", { channel }, "Changing to channel " + channel + ", stats are re-joining…"))
  );
}

function onHubClick(e) {
  const btn = e.target.closest("[data-hact]");
  if (!btn) return;
  const val = (id) => $("#" + id).value;
  switch (btn.dataset.hact) {
    case "ntpOn":
      return fire(action("ntp", { on: true }));
    case "ntpOff":
      return fire(action("ntp", { on: false }));
    case "sync":
      return fire(action("syncTimeFromPc", {}, "Hub clock set"));
    case "tz":
      return fire(action("timezone", { tz: val("hub-tz") }));
    case "dstOn":
      return fire(action("dst", { on: true, region: val("hub-dst") }));
    case "dstOff":
      return fire(action("dst", { on: false }));
    case "away":
      return fire(action("away", { on: !((status.live || {}).HUB_AWAY === true) }));
    case "cancelHoliday":
      return fire(action("cancelHoliday", {}));
    case "holiday": {
      const start = val("hub-holstart");
      const end = val("hub-holend");
      if (!start || !end) return toast("Pick both dates", true);
      return fire(action("holiday", { start, end }, "Holiday set"));
    }
    case "format":
      return confirmThen("Changing the schedule format rewrites every zone's programme. Continue?", () =>
        fire(action("setFormat", { format: val("hub-format") }))
      );
    case "unit":
      return fire(action("setTempFormat", { unit: val("hub-unit") }));
    case "identify":
      return fire(action("identify", {}, "Hub LED flashing"));
    case "channel":
      return changeChannel();
    case "rediscover":
      return fire(action("rediscover", {}, "Searching the network for the hub…"));
  }
}

/* ===================================================================== *
 * Host
 * ===================================================================== */

const HOST_MS = 2000;
let hostTimer = 0;

const hostIcon = (name) => ICON[name].replace('class="ic"', 'class="ic gicon"');

const present = (v) => v !== undefined && v !== null && v !== "";

function bytes(n) {
  if (!present(n)) return "—";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = Number(n);
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return (u === 0 || v >= 100 ? Math.round(v).toString() : v.toFixed(1)) + " " + units[u];
}

const plural = (n, word) => n + " " + word + (n === 1 ? "" : "s");

function since(t) {
  if (!present(t) || Number(t) === 0) return "—";
  const at = typeof t === "number" ? t : Date.parse(t); // the report's times are Unix ms
  const secs = Math.max(0, Math.round((Date.now() - at) / 1000));
  const days = Math.floor(secs / 86400);
  const hours = Math.floor((secs % 86400) / 3600);
  const mins = Math.floor((secs % 3600) / 60);
  if (days) return plural(days, "day") + ", " + hours + " h";
  if (hours) return hours + " h " + mins + " min";
  return mins + " min";
}

const gaugeLevel = (pct) => (pct >= 90 ? "bad" : pct >= 75 ? "warn" : "ok");

function gauge(icon, label, pct, fig, small, figCls) {
  const bar = present(pct) && Number.isFinite(pct)
    ? '<div class="gbar ' + gaugeLevel(pct) + '"><span style="width:' + Math.round(clamp(pct, 0, 100)) + '%"></span></div>'
    : "";
  return (
    '<div class="gauge panel">' + hostIcon(icon) + '<div class="glabel">' + esc(label) + "</div>" +
    '<div class="gfig' + (figCls ? " " + figCls : "") + '">' + fig + "</div>" + bar +
    (small ? '<div class="gsmall muted">' + small + "</div>" : "") + "</div>"
  );
}

function hostGauges(machine, live, app) {
  const cores = Number(machine.cores);
  const out = [];
  const cpu = present(live.cpuPercent) ? Number(live.cpuPercent) : undefined;
  out.push(gauge("chip", "Processor", cpu, cpu === undefined ? "…" : Math.round(cpu) + "<small>%</small>", present(machine.cores) ? esc(plural(cores, "core")) : ""));
  if (present(live.temperatureCelsius)) {
    const t = Number(live.temperatureCelsius);
    const [word, cls] = t >= 80 ? ["Hot: it will slow itself down", "bad"] : t >= 70 ? ["Warm", "warn"] : ["Fine", ""];
    out.push(gauge("thermo", "Processor temperature", undefined, t.toFixed(1) + "<small>°C</small>", esc(word), cls));
  }
  const memUsed = present(live.memoryTotal) && present(live.memoryAvailable) ? live.memoryTotal - live.memoryAvailable : undefined;
  out.push(
    gauge("memory", "Memory", memUsed === undefined ? undefined : (memUsed / live.memoryTotal) * 100, esc(bytes(memUsed)),
      "used of " + esc(bytes(live.memoryTotal)) + " · <b>" + esc(bytes(live.memoryAvailable)) + " spare</b>")
  );
  const diskUsed = present(live.diskTotal) && present(live.diskFree) ? live.diskTotal - live.diskFree : undefined;
  out.push(
    gauge("disk", "Disk space", diskUsed === undefined ? undefined : (diskUsed / live.diskTotal) * 100, esc(bytes(diskUsed)),
      "used of " + esc(bytes(live.diskTotal)) + " · <b>" + esc(bytes(live.diskFree)) + " free</b>")
  );
  const appCpu = present(app.cpuPercent) ? Number(app.cpuPercent) : undefined;
  out.push(gauge("flame", "Brasolo itself", appCpu, esc(bytes(app.memory)), "memory · " + (appCpu === undefined ? "…" : appCpu.toFixed(1) + "% processor")));
  return out.join("");
}

function renderHost(r) {
  const machine = r.machine || {};
  const live = r.live || {};
  const app = r.app || {};
  const network = r.network || {};
  $("#host-title").textContent = machine.name || "Host";
  $("#host-sub").textContent = (machine.model || machine.name || "") + " · " + (machine.os || "");
  $("#host-gauges").innerHTML = hostGauges(machine, live, app);

  const rows = (list) => kvRows(list.filter(([, v]) => present(v)).map(([k, v, raw]) => [k, raw ? v : esc(v)]));
  const cores = present(machine.cores) ? plural(Number(machine.cores), "core") : "";
  const proc = present(machine.cores)
    ? (machine.processor ? machine.processor + ", " : "") + cores + (machine.architecture ? " (" + machine.architecture + ")" : "")
    : "";
  $("#host-machine").innerHTML = rows([
    ["Name", machine.name],
    ["Model", machine.model],
    ["Operating system", machine.os],
    ["Kernel", machine.kernel],
    ["Processor", proc],
    ["Up for", present(machine.upSince) ? since(machine.upSince) : ""],
    ["Time here", present(machine.now) ? new Date(machine.now).toLocaleString() : ""],
    ["Time zone", machine.timeZone],
  ]);
  const urls = Array.isArray(network.urls) ? network.urls : [];
  let net = urls.length ? kvRows([["Open Brasolo at", urls.map((u) => '<a href="' + esc(u) + '">' + esc(u) + "</a>").join("<br>")]]) : "";
  for (const i of Array.isArray(network.interfaces) ? network.interfaces : []) {
    net += "<tr><th>" + esc(i.kind) + ' <span class="muted">' + esc(i.name) + "</span></th><td>" + (i.addresses || []).map(esc).join("<br>") + "</td></tr>";
  }
  $("#host-network").innerHTML = net;
  $("#host-app").innerHTML = rows([
    ["Version", app.version],
    ["Running on", app.runtime],
    ["Running for", present(app.started) ? since(app.started) : ""],
    ["Hub", app.hubHost ? '<span class="mono">' + esc(app.hubHost) + "</span>" : "searching…", true],
    ["Data", present(app.data) ? '<span class="mono">' + esc(app.data) + '</span> <span class="muted">(' + esc(bytes(app.dataSize)) + ")</span>" : "", true],
  ]);
}

async function loadHost() {
  clearTimeout(hostTimer);
  hostTimer = 0;
  if (document.body.dataset.tab !== "host" || document.hidden) return;
  try {
    renderHost(await api("/api/host", { cache: "no-store" }));
    $("#host-live").textContent = "· updated " + timeOfDay(new Date());
  } catch (e) {
    $("#host-gauges").innerHTML = '<p class="muted">' + esc(e.message) + "</p>";
  }
  clearTimeout(hostTimer);
  hostTimer = setTimeout(loadHost, HOST_MS);
}

/* ===================================================================== *
 * Phone link
 * ===================================================================== */

const PHONE_FALLBACK =
  "The phone link needs the tray app or the Raspberry Pi service; the development server does not provide it. " +
  "Other devices can still use this computer's network address with port 8484.";

async function renderPhone() {
  const box = $("#phonedetail");
  try {
    const a = await api("/api/addresses", { cache: "no-store" });
    if (!a.primary) throw new Error("No network address found. Is this computer connected to your home network?");
    const urls = Array.isArray(a.urls) ? a.urls : [];
    const others = urls.length > 1 ? "<br>Other addresses: " + urls.slice(1).map(esc).join(", ") : "";
    const name = a.nameUrl
      ? '<div class="nameurl">Or type <span class="mono">' + esc(a.nameUrl) + '</span><p class="muted">' + ICON.info +
        "Easier to remember, but a name like this may not work on all portable devices. If it does not open, use the address above.</p></div>"
      : "";
    box.innerHTML =
      '<div class="cols2 phone"><div class="panel"><h3>' + ICON.home + "Open on your phone</h3>" +
      '<img class="qr" width="220" height="220" src="/qr.png?text=' + encodeURIComponent(a.primary) + '" alt="QR code for ' + esc(a.primary) + '">' +
      "<p>Point your phone's camera at the code, or type the address:</p>" +
      '<p class="mono bigaddr">' + esc(a.primary) + "</p>" +
      '<p class="muted">Then tap Share and "Add to Home Screen" (iPhone) or the menu\'s "Add to Home screen" (Android) to keep it as an app.' + others + "</p>" +
      name +
      '<a class="button" href="/phone" target="_blank" rel="noopener">Open full-screen QR</a></div>' +
      '<div class="panel"><h3>' + ICON.info + "Good to know</h3><ul>" +
      "<li>Anyone on your home Wi-Fi can open this address. It is not reachable from outside the house.</li>" +
      "<li>The address stays the same as long as this computer keeps its network address. If it changes, come back here for a new code.</li>" +
      "<li>If a phone cannot open it, check it is on the same Wi-Fi (not mobile data or a guest network).</li>" +
      "</ul></div></div>";
  } catch (e) {
    box.innerHTML =
      '<div class="panel"><h3>' + ICON.home + "Open on your phone</h3><p>" + esc(e.message) + '</p><p class="muted">' + esc(PHONE_FALLBACK) + "</p></div>";
  }
}

/* ===================================================================== *
 * Advanced
 * ===================================================================== */

async function sendRaw() {
  const text = $("#rawcmd").value.trim();
  if (!text) return;
  let command;
  try {
    command = JSON.parse(text);
  } catch {
    toast("Not valid JSON", true);
    return;
  }
  const key = command && typeof command === "object" && !Array.isArray(command) ? Object.keys(command)[0] || "" : "";
  if (!READ_PREFIXES.some((p) => key.startsWith(p)) && !window.confirm('"' + key + '" looks like a write command. Send it to the hub?')) return;
  const out = $("#rawout");
  out.textContent = "…";
  try {
    const reply = await api("/api/action", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ action: "raw", command }),
    });
    out.textContent = JSON.stringify(reply.result, null, 1);
    loadStatus(true);
  } catch (e) {
    out.textContent = "Error: " + e.message;
  }
  await loadLog();
}

async function loadLog() {
  let list;
  try {
    list = await api("/api/log", { cache: "no-store" });
  } catch {
    return;
  }
  $("#logtable tbody").innerHTML = (Array.isArray(list) ? list : [])
    .map(
      (e) =>
        "<tr><td>" + esc(timeOfDay(new Date(e.at))) + "</td><td>" + esc(e.ms) + '</td><td class="mono">' + esc(e.cmd) + "</td><td>" +
        (e.ok === false ? '<span class="chip bad mono">' + esc(e.reply) + "</span>" : '<span class="mono">' + esc(e.reply) + "</span>") +
        "</td></tr>"
    )
    .join("");
}

/* ===================================================================== *
 * History
 * ===================================================================== */

const HIST = { label: 140, labelNarrow: 96, axis: 22, top: 46, row: 24, barY: 5, barH: 14, foot: 6, endSlack: 60000, maxEvents: 300 };
const STATE_LABEL = { ok: "Online", off: "Offline", warn: "Low battery", stopped: "Stopped", none: "Not monitored" };
const BAD_STATES = ["off", "stopped", "warn"];
let histRange = 24;
let histTip = null;
let histLoad = 0; // number of the latest history load: an older answer arriving later is dropped

function fmtWhen(t) {
  return new Date(t).toLocaleString(undefined, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
}

function fmtDur(ms) {
  const m = Math.round(ms / 60000);
  if (m < 1) return "<1 min";
  if (m < 60) return m + " min";
  const h = Math.floor(m / 60);
  if (h < 48) return h + " h " + (m % 60 ? (m % 60) + " min" : "");
  return Math.floor(h / 24) + " d " + (h % 24) + " h";
}

const list = (v) => (Array.isArray(v) ? v : []);

function histRows(snaps, hubAddr) {
  const rows = [
    { key: "hub", label: "Hub (" + hubAddr + ")" },
    { key: "ntp", label: "NTP time sync" },
  ];
  const seen = new Set();
  for (const s of snaps)
    for (const z of list(s.zones))
      if (!seen.has(z)) {
        seen.add(z);
        rows.push({ key: "z:" + z, label: z, zone: z });
      }
  return rows;
}

function stateAt(row, s) {
  if (s.hub === null || s.hub === undefined) return "none";
  if (s.hub === false) return row.key === "hub" ? "off" : "none";
  if (row.key === "hub") return "ok";
  if (row.key === "ntp") return s.ntp === "Running" ? "ok" : "stopped";
  if (!list(s.zones).includes(row.zone)) return "none";
  if (list(s.off).includes(row.zone)) return "off";
  if (list(s.low).includes(row.zone)) return "warn";
  return "ok";
}

// One pass over the snapshots: a stretch longer than `gap` keeps its state for
// half the gap, the rest is unmonitored; runs of one state merge as they come.
function histSegments(row, snaps, start, end, gap) {
  const segs = [];
  const push = (state, t0, t1) => {
    t0 = Math.max(t0, start);
    t1 = Math.min(t1, end);
    if (t1 <= t0) return;
    const last = segs[segs.length - 1];
    if (last && last.state === state && t0 <= last.t1) last.t1 = Math.max(last.t1, t1);
    else segs.push({ state, t0, t1 });
  };
  for (let i = 0; i < snaps.length; i++) {
    const t0 = snaps[i].t;
    const t1 = i + 1 < snaps.length ? snaps[i + 1].t : end;
    const state = stateAt(row, snaps[i]);
    if (t1 - t0 > gap) {
      const held = Math.min(gap / 2, t1 - t0);
      push(state, t0, t0 + held);
      push("none", t0 + held, t1);
    } else push(state, t0, t1);
  }
  return segs;
}

function histGeometry(start, end, boxWidth) {
  const usable = Math.max(300, boxWidth - HIST.label);
  const hours = (end - start) / 3600000;
  const floor = hours <= 6 ? 120 : hours <= 24 ? 60 : hours <= 72 ? 40 : 24;
  const pph = Math.max(hours > 0 ? usable / hours : floor, floor);
  return { hours, pph, width: Math.ceil(hours * pph), x: (t) => ((t - start) / 3600000) * pph };
}

function histTicks(start, end, hours) {
  const step = hours <= 12 ? 1 : hours <= 48 ? 3 : hours <= 168 ? 12 : 24;
  const d = new Date(start);
  d.setMinutes(0, 0, 0);
  const r = d.getHours() % step;
  if (r) d.setHours(d.getHours() + step - r);
  if (d.getTime() < start) d.setHours(d.getHours() + step);
  const ticks = [];
  for (; d.getTime() <= end; d.setHours(d.getHours() + step)) {
    const major = d.getHours() === 0;
    const label = major || step === 24 ? d.toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" }) : pad2(d.getHours()) + ":00";
    ticks.push({ t: d.getTime(), major, label });
    if (ticks.length > 2000) break;
  }
  return { step, ticks };
}

function histEvents(rows, segsOf, snaps, start, end) {
  const events = [];
  const totals = [];
  rows.forEach((row, ri) => {
    const segs = segsOf[ri];
    const tot = { count: 0, offline: 0, longest: 0 };
    segs.forEach((s, i) => {
      const dur = s.t1 - s.t0;
      if (BAD_STATES.includes(s.state)) {
        tot.count++;
        tot.offline += dur;
        tot.longest = Math.max(tot.longest, dur);
      }
      if (i === 0) return;
      const prev = segs[i - 1];
      if (prev.state === s.state) return;
      if (s.state === "none") {
        if (row.key === "hub") events.push({ t: s.t0, text: "Monitoring gap (dashboard not running)", cls: "info", dur: fmtDur(dur) });
      } else if (s.state === "ok") {
        if (prev.state !== "none") {
          const pd = fmtDur(prev.t1 - prev.t0) + (prev.state === "warn" ? " on low battery" : " " + STATE_LABEL[prev.state].toLowerCase());
          events.push({ t: s.t0, text: row.label + " back " + (row.key === "ntp" ? "running" : "online"), cls: "ok", dur: pd });
        }
      } else {
        const what = s.state === "warn" ? "low battery" : s.state === "stopped" ? "stopped" : "went offline";
        events.push({ t: s.t0, text: row.label + " " + what, cls: s.state === "warn" ? "warn" : "off", dur: end - s.t1 <= HIST.endSlack ? "ongoing" : fmtDur(dur) });
      }
    });
    totals.push(tot);
  });
  for (const s of snaps)
    if (s.note && s.t >= start && s.t <= end)
      events.push({ t: s.t, text: String(s.note).charAt(0).toUpperCase() + String(s.note).slice(1), cls: "info", dur: "" });
  events.sort((a, b) => b.t - a.t);
  return { events: events.slice(0, HIST.maxEvents), totals };
}

function histSvg(rows, segsOf, geo, start, end) {
  const H = HIST.top + rows.length * HIST.row + HIST.foot;
  const { ticks } = histTicks(start, end, geo.hours);
  let out = "";
  for (const k of ticks) {
    const x = f1(geo.x(k.t));
    out += '<line class="tl-tick' + (k.major ? " major" : "") + '" x1="' + x + '" x2="' + x + '" y1="' + (HIST.top - 6) + '" y2="' + H + '"/>';
    out += '<text class="tl-label" x="' + f1(geo.x(k.t) + 4) + '" y="12">' + esc(k.label) + "</text>";
  }
  rows.forEach((row, i) => {
    const ly = HIST.top + (i + 1) * HIST.row;
    out += '<line class="tl-tick" x1="0" x2="' + geo.width + '" y1="' + ly + '" y2="' + ly + '"/>';
    for (const s of segsOf[i]) {
      const x0 = geo.x(s.t0);
      const tip =
        row.label + " · " + STATE_LABEL[s.state] + " · " + fmtWhen(s.t0) + " → " + (end - s.t1 <= HIST.endSlack ? "now" : fmtWhen(s.t1)) + " (" + fmtDur(s.t1 - s.t0) + ")";
      out +=
        '<rect class="tl-bar tl-' + s.state + '" x="' + f1(x0) + '" y="' + (HIST.top + i * HIST.row + HIST.barY) + '" width="' + f1(Math.max(1.5, geo.x(s.t1) - x0)) +
        '" height="' + HIST.barH + '" rx="3" data-tip="' + esc(tip) + '"/>';
    }
  });
  const nx = f1(geo.x(end));
  out += '<line class="tl-now" x1="' + nx + '" x2="' + nx + '" y1="' + (HIST.top - 6) + '" y2="' + H + '"/>';
  return '<svg class="tl-svg" width="' + geo.width + '" height="' + H + '" viewBox="0 0 ' + geo.width + " " + H + '">' + out + "</svg>";
}

function wireTimeline(area) {
  if (!histTip) {
    histTip = document.createElement("div");
    histTip.className = "tl-tip";
    histTip.hidden = true;
    document.body.appendChild(histTip);
  }
  area.addEventListener("mousemove", (e) => {
    const bar = e.target.closest && e.target.closest(".tl-bar");
    if (!bar) {
      histTip.hidden = true;
      return;
    }
    histTip.textContent = bar.dataset.tip;
    histTip.style.left = Math.min(e.clientX + 12, window.innerWidth - 320) + "px";
    histTip.style.top = e.clientY + 14 + "px";
    histTip.hidden = false;
  });
  area.addEventListener("mouseleave", () => (histTip.hidden = true));
  area.addEventListener("mousedown", (e) => {
    const x0 = e.clientX;
    const s0 = area.scrollLeft;
    area.classList.add("dragging");
    const move = (ev) => (area.scrollLeft = s0 - (ev.clientX - x0));
    const up = () => {
      area.classList.remove("dragging");
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    e.preventDefault();
  });
}

function renderHistory(h, since, hubAddr) {
  const box = $("#timeline");
  const snaps = list(h.snapshots);
  if (!snaps.length) {
    box.innerHTML = '<p class="muted">No history yet. The dashboard records a snapshot every minute while it runs.</p>';
    return;
  }
  const start = since || snaps[0].t;
  const end = Number(h.now);
  const gap = Math.max(2 * Number(h.heartbeatMs), 5 * Number(h.pollMs));
  const rows = histRows(snaps, hubAddr);
  const segsOf = rows.map((r) => histSegments(r, snaps, start, end, gap));
  const geo = histGeometry(start, end, box.clientWidth);
  box.innerHTML =
    '<div class="tl-wrap"><div class="tl-labels"><div class="tl-head">Device</div>' +
    rows.map((r) => '<div class="tl-name" title="' + esc(r.label) + '">' + esc(r.label) + "</div>").join("") +
    '</div><div class="tl-scroll">' + histSvg(rows, segsOf, geo, start, end) + "</div></div>";
  const area = $(".tl-scroll", box);
  wireTimeline(area);
  area.scrollLeft = area.scrollWidth;

  const { events, totals } = histEvents(rows, segsOf, snaps, start, end);
  $("#histevents tbody").innerHTML = events.length
    ? events.map((e) => '<tr><td class="nowrap">' + esc(fmtWhen(e.t)) + '</td><td class="ev-' + e.cls + '">' + esc(e.text) + "</td><td>" + esc(e.dur) + "</td></tr>").join("")
    : '<tr><td colspan="3" class="muted">No drop-outs in this range.</td></tr>';
  $("#histtotals tbody").innerHTML = rows
    .map((r, i) => {
      const t = totals[i];
      return "<tr><td>" + esc(r.label) + "</td><td>" + t.count + "</td><td>" + (t.offline ? '<span class="ev-off">' + esc(fmtDur(t.offline)) + "</span>" : "—") +
        "</td><td>" + (t.longest ? esc(fmtDur(t.longest)) : "—") + "</td></tr>";
    })
    .join("");
  const bad = totals.filter((t) => t.count > 0).length;
  $("#histsummary").textContent =
    "· " + snaps.length + " snapshots · " + (bad ? bad + " device" + (bad > 1 ? "s" : "") + " with drop-outs" : "no drop-outs") + " in this range";
}

async function loadHistory() {
  const load = ++histLoad;
  const since = histRange ? Date.now() - histRange * 3600000 : 0;
  let h;
  let hubAddr = "";
  try {
    const [hist, hub] = await Promise.all([api("/api/history?since=" + since, { cache: "no-store" }), api("/api/hub", { cache: "no-store" }).catch(() => ({}))]);
    h = hist;
    hubAddr = hub.host || "";
  } catch (e) {
    if (load === histLoad) $("#timeline").innerHTML = chip(e.message, "bad");
    return;
  }
  if (load === histLoad) renderHistory(h, since, hubAddr);
}

function onRange(e) {
  const b = e.target.closest("[data-range]");
  if (!b) return;
  histRange = Number(b.dataset.range);
  for (const x of $$("[data-range]", $("#ranges"))) x.classList.toggle("active", x === b);
  loadHistory();
}

/* ===================================================================== *
 * Schedules and profiles
 * ===================================================================== */

const FORMAT_NAMES = { 0: "Non-programmable", 1: "5 day / 2 day", 2: "7 day", 4: "24 hours fixed" };
const LEVEL_OFF = "24:00";
let selectedProfile = null;
let scheduleShown = null; // the schedule the Schedules table was drawn from
let newProfileBuilt = false;

const formatName = (code) => (Object.prototype.hasOwnProperty.call(FORMAT_NAMES, code) ? FORMAT_NAMES[code] : String(code));
const cap1 = (s) => String(s).charAt(0).toUpperCase() + String(s).slice(1);

function daysForEditor(schedule) {
  const have = DAYS7.filter((d) => schedule && Object.prototype.hasOwnProperty.call(schedule, d));
  if (have.length) return have;
  return Number((status && status.system || {}).FORMAT) === 2 ? DAYS7.slice() : ["monday", "sunday"];
}

function dayLabel(day, count) {
  if (count === 2 && day === "monday") return "Weekdays (Mon–Fri)";
  if (count === 2 && day === "sunday") return "Weekend (Sat–Sun)";
  return cap1(day);
}

function levelOf(schedule, day, level) {
  const v = schedule && schedule[day] && schedule[day][level];
  return Array.isArray(v) && v.length >= 2 ? v : [LEVEL_OFF, 16];
}

function scheduleEditor(prefix, schedule, readOnly) {
  const days = daysForEditor(schedule);
  const head = "<tr><th>Period</th>" + LEVELS.map((l) => "<th>" + cap1(l) + "</th>").join("") + "</tr>";
  const rows = days
    .map((day) => {
      const cells = LEVELS.map((level) => {
        const [time, temp] = levelOf(schedule, day, level);
        if (readOnly)
          return '<td><span class="pill">' + (time === LEVEL_OFF ? "—" : esc(time)) + '</span> <span class="pill">' + esc(temp) + "°C</span></td>";
        return (
          '<td><input type="time" data-level="' + level + '" data-part="time" value="' + (time === LEVEL_OFF ? "" : esc(time)) + '">' +
          '<span class="pair"><input type="number" step="0.5" min="5" max="35" data-level="' + level + '" data-part="temp" value="' + esc(temp) + '">' +
          '<span class="unit">°C</span></span></td>'
        );
      }).join("");
      return '<tr data-day="' + day + '"><th>' + esc(dayLabel(day, days.length)) + "</th>" + cells + "</tr>";
    })
    .join("");
  return '<table class="sched" id="' + prefix + '-table"><thead>' + head + "</thead><tbody>" + rows + "</tbody></table>";
}

function readEditor(prefix, from) {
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
function pickTargets(answer, names) {
  const a = answer.trim();
  if (a === "*") return names.slice();
  return a.split(",").map((s) => s.trim()).filter((s, i, all) => names.includes(s) && all.indexOf(s) === i);
}

async function loadSchedule() {
  syncZoneStrips();
  const box = $("#scheddetail");
  const name = selectedZone;
  if (!name) {
    box.innerHTML = "";
    return;
  }
  box.innerHTML = '<div class="panel muted">Loading…</div>';
  let reply;
  let schedule;
  try {
    reply = await api("/api/zone?name=" + encodeURIComponent(name), { cache: "no-store" });
    schedule = reply && reply.comfort && reply.comfort[name];
    if (!schedule) throw new Error("No comfort levels returned");
  } catch (e) {
    if (selectedZone === name) box.innerHTML = '<div class="panel">' + chip(e.message, "bad") + "</div>";
    return;
  }
  if (selectedZone !== name) return; // another pick came first
  scheduleShown = schedule;
  const d = devByName(name) || {};
  let following = "";
  if (Number(d.ACTIVE_PROFILE)) {
    const p = profileById(Number(d.ACTIVE_PROFILE));
    following = " " + chip("Currently following profile: " + (p ? p.name : d.ACTIVE_PROFILE), "warn");
  }
  const t0 = reply.timer0;
  const timer = t0 && Array.isArray(t0.profiles) ? t0.profiles[0] : t0;
  box.innerHTML =
    '<div class="panel">' +
    "<h3>" + ICON.cal + esc(name) + " comfort levels" + following + "</h3>" +
    "<p>Schedule format: <b>" + esc(formatName((status.system || {}).FORMAT)) + "</b>. Times are 24-hour, temperatures in °C. Leave a time blank to disable that level. Saving takes the zone off any stored profile.</p>" +
    '<div class="schedwrap">' + scheduleEditor("sched", schedule, false) + "</div>" +
    '<div class="btnrow"><button class="primary" data-sact="save">Save to ' + esc(name) + '</button><button data-sact="copy">' + ICON.hold + "Copy to other zones…</button></div>" +
    '<details class="rawsys"><summary>Timer (hot water / timeclock) programme for this zone</summary><pre class="outbox">' + esc(JSON.stringify(timer, null, 1)) + "</pre></details>" +
    "</div>";
}

async function copySchedule(name) {
  const others = devices().map((d) => d.ZONE_NAME).filter((n) => n !== name);
  const answer = window.prompt("Copy this schedule to which zones? Comma-separated, or * for all:\n" + others.join(", "));
  if (!answer || !answer.trim()) return;
  const targets = pickTargets(answer, others);
  if (!targets.length) return toast("No matching zones", true);
  const levels = readEditor("sched", scheduleShown);
  for (const t of targets) await action("setComfortLevels", { zone: t, levels }, t + ": comfort levels saved");
}

function onScheduleClick(e) {
  const b = e.target.closest("[data-sact]");
  if (!b || !selectedZone) return;
  const name = selectedZone;
  if (b.dataset.sact === "save") fire(action("setComfortLevels", { zone: name, levels: readEditor("sched", scheduleShown) }, name + ": comfort levels saved"));
  else fire(copySchedule(name));
}

function storedProfiles() {
  return Object.values((status && status.profiles) || {})
    .filter((p) => p && typeof p === "object")
    .sort((a, b) => Number(a.PROFILE_ID) - Number(b.PROFILE_ID));
}

function renderProfiles() {
  const list = storedProfiles();
  const names = list.map((p) => p.name);
  if (!selectedProfile || !names.includes(selectedProfile)) selectedProfile = names.length ? names[0] : null;
  buildStrip($("#profstrip"), names, (n) => {
    selectedProfile = n;
    renderProfiles();
  });
  syncStrip($("#profstrip"), selectedProfile);
  const box = $("#profiles");
  const p = list.find((x) => x.name === selectedProfile);
  if (!p) box.innerHTML = '<div class="panel">No stored profiles on the hub.</div>';
  else {
    const users = devices().filter((d) => Number(d.ACTIVE_PROFILE) === Number(p.PROFILE_ID));
    box.innerHTML =
      '<div class="panel profcard" data-pid="' + esc(p.PROFILE_ID) + '">' +
      "<h3>" + ICON.cal + esc(p.name) + ' <span class="muted">#' + esc(p.PROFILE_ID) + "</span></h3>" +
      fieldRow("Used by", users.length ? users.map((d) => chip(d.ZONE_NAME, "warn", "home")).join(" ") : chip("No zones")) +
      '<div class="schedwrap">' + scheduleEditor("prof", p.info || {}, true) + "</div>" +
      '<div class="btnrow"><button class="primary" data-pact="apply">Apply to zones…</button><button data-pact="rename">Rename</button>' +
      '<button class="danger" data-pact="delete">Delete</button></div></div>';
  }
  if (!newProfileBuilt) {
    newProfileBuilt = true;
    $("#newprofeditor").innerHTML = scheduleEditor("newprof", {}, false);
  }
}

function onProfilesClick(e) {
  const b = e.target.closest("[data-pact]");
  if (!b) return;
  const p = storedProfiles().find((x) => x.name === selectedProfile);
  if (!p) return;
  const all = devices().map((d) => d.ZONE_NAME);
  switch (b.dataset.pact) {
    case "apply": {
      const answer = window.prompt('Apply "' + p.name + '" to which zones? Comma-separated, or * for all:\n' + all.join(", "));
      if (!answer || !answer.trim()) return;
      const zones = pickTargets(answer, all);
      if (!zones.length) return toast("No matching zones", true);
      return fire(action("runProfile", { profileId: Number(p.PROFILE_ID), zones }, "Profile applied to " + zones.length + " zone(s)"));
    }
    case "rename": {
      const to = window.prompt("New name for profile", p.name);
      if (!to || to === p.name) return;
      selectedProfile = to;
      return fire(action("renameProfile", { from: p.name, to }, "Profile renamed"));
    }
    case "delete":
      return confirmThen('Delete stored profile "' + p.name + '"? Zones using it will keep their last-transferred schedule.', () =>
        fire(action("deleteProfile", { name: p.name }, "Profile deleted"))
      );
  }
}

function storeProfile() {
  const name = $("#newprofname").value.trim();
  if (!name) return toast("Give the profile a name", true);
  fire(action("storeProfile", { name, info: readEditor("newprof", null) }, 'Profile "' + name + '" stored'));
}

/* ===================================================================== *
 * Tabs and the views of later tabs
 * ===================================================================== */

// What entering a tab draws once a status has loaded; tabs without an entry
// only show their section.
const TAB_FILL = {
  zone: renderZoneDetail,
  schedule: loadSchedule,
  profiles: renderProfiles,
  hub: renderHub,
  history: loadHistory,
  host: loadHost,
  phone: renderPhone,
  advanced: loadLog,
};

// Views that every status load redraws while their tab is showing.
const STATUS_REDRAW = {
  zone: renderZoneDetail,
  profiles: renderProfiles,
  hub: renderHub,
};

function switchTab(name) {
  // Entering a tab draws its view afresh: edits from an earlier visit are not kept.
  if (document.body.dataset.tab !== name) {
    delete $("#zonedetail").dataset.zone;
    $("#hubdetail").textContent = "";
  }
  document.body.dataset.tab = name;
  const bar = $("#tabs");
  for (const b of $$("[data-tab]", bar)) {
    const on = b.dataset.tab === name;
    b.classList.toggle("active", on);
    b.setAttribute("aria-selected", on ? "true" : "false");
    // On a phone the bar scrolls sideways: bring the chosen tab into it.
    if (on && (b.offsetLeft < bar.scrollLeft || b.offsetLeft + b.offsetWidth > bar.scrollLeft + bar.clientWidth)) {
      bar.scrollTo({ left: b.offsetLeft - 16, behavior: "smooth" });
    }
  }
  for (const s of $$("main > section.tab")) s.classList.toggle("active", s.id === "tab-" + name);
  window.scrollTo(0, 0);
  if (!status) return;
  const fill = TAB_FILL[name];
  if (fill) fill();
}

function watchDeepLink() {
  const want = location.hash.replace(/^#/, "");
  if (!TABS.includes(want)) return;
  const timer = setInterval(() => {
    if (!status) return;
    clearInterval(timer);
    switchTab(want);
  }, DEEPLINK_MS);
}

/* ===================================================================== *
 * Start-up
 * ===================================================================== */

function wireStatic() {
  $("#tabs").addEventListener("click", (e) => {
    const b = e.target.closest("[data-tab]");
    if (b) switchTab(b.dataset.tab);
  });
  $("#refresh").addEventListener("click", async (e) => {
    const btn = e.currentTarget;
    btn.classList.add("spin");
    await loadStatus(true);
    btn.classList.remove("spin");
  });
  const grid = $("#zonegrid");
  grid.addEventListener("click", onGridClick);
  grid.addEventListener("keydown", onGridKey);
  for (const b of $$("[data-bulk]")) b.addEventListener("click", onBulk);
  $("#backzones").addEventListener("click", () => switchTab("overview"));
  $("#zonedetail").addEventListener("click", onZoneDetailClick);
  $("#hubdetail").addEventListener("click", onHubClick);
  $("#rawsend").addEventListener("click", () => sendRaw());
  $("#rawcmd").addEventListener("keydown", (e) => {
    if (e.key === "Enter") sendRaw();
  });
  $("#logrefresh").addEventListener("click", () => loadLog());
  $("#ranges").addEventListener("click", onRange);
  $("#scheddetail").addEventListener("click", onScheduleClick);
  $("#schedload").addEventListener("click", () => loadSchedule());
  $("#profiles").addEventListener("click", onProfilesClick);
  $("#storeprof").addEventListener("click", storeProfile);
  $("#histrefresh").addEventListener("click", () => loadHistory());
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) loadHost();
  });
}

function watchResize() {
  let timer = 0;
  window.addEventListener("resize", () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (status && document.body.dataset.tab === "zone") renderZoneDetail();
    }, RESIZE_MS);
  });
}

function preloadPhotos() {
  window.addEventListener("load", () => {
    setTimeout(() => {
      for (const src of PHOTOS) new Image().src = src;
    }, PRELOAD_MS);
  });
}

function start() {
  wireStatic();
  tickClock();
  setInterval(tickClock, CLOCK_MS);
  watchDeepLink();
  watchResize();
  setInterval(() => {
    if (!document.hidden) loadStatus(false);
  }, REFRESH_MS);
  preloadPhotos();
  loadStatus(true);
}

start();
