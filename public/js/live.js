// The live event stream (/api/events): while the page is shown, the server pushes
// every new status, the hub search state and new history snapshots, so the page
// need not ask. When the stream cannot be had (the server refuses it, or something
// on the way holds it back) the page polls instead, and tries the stream again later.
//
// StartLive({ status, statusError, hub, history, plan, dropped }) opens it; each handler
// gets the event's parsed data; dropped() runs when an open connection drops (the
// browser reconnects by itself, and what was pushed meanwhile may be lost).
// Working() tells whether the stream is delivering, so that the status poll can
// stand down; onChange(working) is called when that changes.

const FIRST_EVENT_MS = 5000; // a stream that says nothing this long after opening is held back
const RETRY_MS = 300000; // after falling back to polling, the stream is tried again this late

let source = null; // the EventSource while open
let working = false;
let handlers = {};
let changed = () => {};
let firstTimer = 0;
let retryTimer = 0;

export const Working = () => working;

function setWorking(on) {
  if (working === on) return;
  working = on;
  changed(on);
}

function close() {
  clearTimeout(firstTimer);
  firstTimer = 0;
  if (source) source.close();
  source = null;
}

// Gives up on the stream for now: the poll takes over.
function fallBack() {
  close();
  setWorking(false);
  clearTimeout(retryTimer);
  retryTimer = setTimeout(() => {
    if (!document.hidden) open();
  }, RETRY_MS);
}

function deliver(kind, e) {
  clearTimeout(firstTimer);
  firstTimer = 0;
  let data;
  try {
    data = JSON.parse(e.data);
  } catch {
    return;
  }
  if (kind === "status" || kind === "statusError") setWorking(true);
  const h = handlers[kind];
  if (h) h(data);
}

function open() {
  close();
  clearTimeout(retryTimer);
  retryTimer = 0;
  let es;
  try {
    es = new EventSource("/api/events");
  } catch {
    fallBack();
    return;
  }
  source = es;
  for (const kind of ["status", "statusError", "hub", "history", "plan", "alert"])
    es.addEventListener(kind, (e) => source === es && deliver(kind, e));
  // Until its first state arrives, a stream has not proved itself.
  firstTimer = setTimeout(() => source === es && fallBack(), FIRST_EVENT_MS);
  es.addEventListener("error", () => {
    if (source !== es) return;
    // Refused (or not a stream at all): the browser gives up; so does the page, for now.
    if (es.readyState === EventSource.CLOSED) return fallBack();
    // A dropped connection: the browser reconnects by itself; if that takes long, poll.
    if (handlers.dropped) handlers.dropped();
    if (!firstTimer) firstTimer = setTimeout(() => source === es && fallBack(), FIRST_EVENT_MS);
  });
}

export function StartLive(on, onChange) {
  handlers = on;
  if (onChange) changed = onChange;
  if (typeof EventSource === "undefined") return;
  // A hidden page holds no connection (a browser allows only a few per server); a
  // page shown again, a phone woken from sleep included, reconnects at once and is
  // sent the current state.
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) close();
    else if (working || !retryTimer) open();
  });
  window.addEventListener("online", () => {
    if (!document.hidden) open();
  });
  if (!document.hidden) open();
}
