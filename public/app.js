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
    return;
  }
  const e = engByName(d.ZONE_NAME);
  const sn = status.serials && status.serials[d.ZONE_NAME];
  const serial = Array.isArray(sn) ? sn[1] : undefined;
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
 * Tabs and the views of later tabs
 * ===================================================================== */

// What entering a tab draws once a status has loaded; tabs without an entry
// only show their section.
const TAB_FILL = {
  zone: renderZoneDetail,
};

// Views that every status load redraws while their tab is showing.
const STATUS_REDRAW = {
  zone: renderZoneDetail,
};

function switchTab(name) {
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
