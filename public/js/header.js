// The top bar's status line and dot, the greeting above the zone cards, and the clock.
import { $, $$ } from "./dom.js";
import { Hhmm } from "./format.js";
import { PlainStatus } from "./plain.js";
import { CollectedAt, Devices, DrawingFailure, Status } from "./state.js";
import { Toast } from "./toast.js";

function setDot(kind) {
  $("#statusdot").className = "dot" + (kind ? " " + kind : "");
}

// When the hub stopped answering, while it does not. An outage is toasted once, as
// it starts; the banner at the top then stays, calm, until a status comes again.
let outageSince = null;

// A time of today as HH:MM; one of another day with its date before.
function clockOrDay(d) {
  if (d.toDateString() === new Date().toDateString()) return Hhmm(d);
  return d.toLocaleDateString(undefined, { day: "numeric", month: "short" }) + ", " + Hhmm(d);
}

// What changes the heating from the overview (the whole-house buttons, away and the
// holiday, each card's quick buttons: each marked data-needs-hub) is held back while
// the hub does not answer: disabled, the whole-house buttons with the reason as their
// title. The views call HoldBack after drawing, so that controls drawn meanwhile are
// held back too.
const HELD = "[data-needs-hub]";
let heldReason = "";

export function HoldBack() {
  for (const b of $$(HELD)) {
    if (heldReason && !b.disabled) {
      b.disabled = true;
      b.dataset.held = "";
    } else if (!heldReason && "held" in b.dataset) {
      b.disabled = false;
      delete b.dataset.held;
    }
  }
}

function setBulk(reason) {
  heldReason = reason;
  document.body.classList.toggle("hubdown", reason !== "");
  for (const b of $$("[data-bulk]")) b.title = reason;
  HoldBack();
}

export function ShowUnreachable(e) {
  setDot("bad");
  $("#statusline").textContent = "Hub unreachable";
  setGreeting();
  const shown = Status() && CollectedAt(Status());
  $("#herosub").textContent = shown
    ? "The hub is not answering, so nothing can be changed until it does."
    : "The hub has not answered since the dashboard started, so there is nothing to show yet.";
  setBulk("The hub is not answering");
  // Told once as it starts; the banner follows what later failures add (since when
  // the dashboard's collections fail, the last status it had).
  const first = !outageSince;
  if (e.since instanceof Date) outageSince = e.since;
  else if (first) outageSince = new Date();
  if (first) Toast(PlainStatus(e), true, e.message);
  const text =
    "Hub not answering since " +
    clockOrDay(outageSince) +
    (shown ? " — showing what it reported at " + clockOrDay(shown) : "");
  // Written only when it changes: the banner is read out each time.
  if ($("#outage").textContent === text) return;
  const msg = document.createElement("p");
  msg.className = "outage-msg";
  msg.textContent = text;
  $("#outage").replaceChildren(msg);
}

function endOutage() {
  outageSince = null;
  $("#outage").replaceChildren();
  setBulk("");
}

function setGreeting() {
  const h = new Date().getHours();
  $("#greeting").textContent = h < 12 ? "Good morning" : h < 18 ? "Good afternoon" : "Good evening";
}

export function RenderHeader() {
  const status = Status();
  const list = Devices();
  const live = status.live || {};
  const system = status.system || {};
  const total = list.length;
  const heating = list.filter((d) => d.HEAT_ON === true).length;
  const standby = list.filter((d) => d.STANDBY === true).length;
  const offline = list.filter((d) => d.OFFLINE === true).length;

  if (!DrawingFailure()) endOutage();
  let lines;
  let dot = "";
  if (total === 0) {
    lines = ["No zones yet"];
  } else if (offline > 0) {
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

  setGreeting();
  let sub;
  if (total === 0) sub = "The hub reports no zones yet.";
  else if (offline > 0) sub = offline + " zone" + (offline > 1 ? "s are" : " is") + " offline";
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

const CLOCK_MS = 15000;

function tickClock() {
  const now = new Date();
  setGreeting();
  $("#clocktime").textContent = Hhmm(now);
  $("#clockdate").textContent = now.toLocaleDateString(undefined, {
    weekday: "short",
    day: "numeric",
    month: "short",
  });
}

export function StartClock() {
  tickClock();
  setInterval(tickClock, CLOCK_MS);
}
