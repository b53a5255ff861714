// The alerts the page shows everywhere: the bell in the top bar with the count of
// open alerts, and the open alerts above the zone cards. The list of /api/alerts is
// loaded at start, again at each pushed "alert" event, and every minute while the
// event stream is not delivering.
import { Api, Get } from "./api.js";
import { $ } from "./dom.js";
import { Esc, FmtDur, FmtWhen, List } from "./format.js";
import { Working } from "./live.js";
import { Poller } from "./poll.js";
import { Toast } from "./toast.js";

const POLL_MS = 60000;
let alerts = []; // the latest list, newest first
const listeners = [];

// The latest list of alerts (open and recent).
export const Alerts = () => alerts;
// Calls f after each new list.
export const OnAlerts = (f) => listeners.push(f);

const poll = Poller(
  async (_, current) => {
    let body;
    try {
      body = await Get("/api/alerts");
    } catch {
      return; // the status line already tells of a dashboard that does not answer
    }
    if (!current()) return;
    alerts = List(body.alerts);
    draw();
    for (const f of listeners) f();
  },
  { everyMs: POLL_MS, wanted: () => !Working() }
);

// A pushed alert event: the list is loaded again.
export const AlertsChanged = () => poll.Refresh();

// Marks an alert as seen; resolves once the list is drawn again.
export async function Acknowledge(id) {
  try {
    await Api("/api/alerts", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ acknowledge: id }),
    });
  } catch (e) {
    Toast("Could not acknowledge the alert: " + e.message, true);
  }
  return poll.Refresh();
}

// One alert as a row of the overview's block or the list: when, what, its state.
export function AlertRow(a, withAck) {
  const state = a.open
    ? a.acknowledged
      ? "open, seen"
      : "open"
    : "resolved after " + FmtDur(a.until - a.since);
  const ack =
    withAck && a.open && !a.acknowledged
      ? `<button type="button" class="small" data-ack="${Esc(a.id)}">Acknowledge</button>`
      : "";
  return (
    `<li class="alertrow${a.open ? " open" : ""}" data-alert="${Esc(a.id)}">` +
    `<span class="alertwhen">${Esc(FmtWhen(a.since))}</span>` +
    `<span class="alerttext">${Esc(a.text)}</span>` +
    `<span class="alertstate">${Esc(state)}</span>${ack}</li>`
  );
}

function draw() {
  const open = alerts.filter((a) => a.open);
  const unseen = open.filter((a) => !a.acknowledged).length;
  const count = $("#alertcount");
  count.textContent = String(open.length);
  count.hidden = open.length === 0;
  const bell = $("#alertbell");
  bell.classList.toggle("unseen", unseen > 0);
  bell.setAttribute(
    "aria-label",
    open.length === 0 ? "Alerts: none open" : "Alerts: " + open.length + " open"
  );
  const block = $("#overview-alerts");
  block.hidden = open.length === 0;
  block.innerHTML = open.length
    ? `<h2 class="alertshead">Needs attention</h2><ul class="alertlist">${open
        .map((a) => AlertRow(a, true))
        .join("")}</ul>`
    : "";
}

// `show()` opens the alerts' view.
export function WireAlerts(show) {
  $("#alertbell").addEventListener("click", show);
  $("#overview-alerts").addEventListener("click", (e) => {
    const b = e.target.closest("[data-ack]");
    if (b) {
      b.disabled = true;
      Acknowledge(Number(b.dataset.ack));
    }
  });
  poll.Refresh();
}
