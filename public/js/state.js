// The hub's state as the last good status told it (pushed by the event stream, or
// polled from /api/status when there is none), the zone picked in the strips, and
// the actions that change the hub (each followed by the status collected after it).
import { Answer, Get, NoteAttempt, PostAction } from "./api.js";
import { FirstStatus } from "./early.js";
import { StartLive, Working } from "./live.js";
import { PlainAction } from "./plain.js";
import { Poller } from "./poll.js";
import { Toast } from "./toast.js";

export const LEVELS = ["wake", "leave", "return", "sleep"];
export const REFRESH_MS = 15000; // periodic status load while the page is visible and has no stream
// After a change, how long the page waits for the stream to push the status collected
// after it before loading that itself.
export const PUSH_WAIT_MS = 5000;

let status = null; // body of the last successful /api/status
let selectedZone = null; // zone picked in the zone strips
const drawers = [];
const failures = [];
let pushes = 0; // status and statusError events the stream has delivered
const pushWaits = new Set(); // settle(came) of each change waiting for the next push
let changing = 0; // changes posted whose status is not drawn yet (nor its failure shown)

export const Status = () => status;
export const SelectedZone = () => selectedZone;
export function SelectZone(name) {
  selectedZone = name;
}

// draw() runs after every good status load, in the order registered; fail(error)
// after every failed one (error.since: when the server's collections began to fail,
// when it says).
export function OnStatus(draw, fail) {
  if (draw) drawers.push(draw);
  if (fail) failures.push(fail);
}

// Draws a status unless the one shown was collected at the same time or later: one
// collection can come both pushed and loaded (a forced load joins the collection
// under way), and a pushed one can overtake a slow load, or the other way round.
function show(body) {
  if (status && Number(body.serverTime) <= Number(status.serverTime)) return;
  status = body;
  for (const draw of drawers) draw();
}

// A failed status carries the server's error state: the last good status it
// collected (drawn first, unless the one shown is as new: a page opened during an
// outage still shows the house) and since when its collections fail, as `since`.
let drawingFailure = false; // while a failure's last status is drawn
// Whether the status being drawn came with a failure (the outage goes on).
export const DrawingFailure = () => drawingFailure;

function fail(e, state) {
  if (state && typeof state === "object") {
    if (state.lastStatus && typeof state.lastStatus === "object") {
      drawingFailure = true;
      try {
        show(state.lastStatus);
      } finally {
        drawingFailure = false;
      }
    }
    const since = Number(state.failingSince);
    if (Number.isFinite(since) && since > 0) e.since = new Date(since);
  }
  failures.forEach((f) => f(e));
}

let first = FirstStatus; // the page's first status, asked for before this code came

async function loadStatus(force) {
  let body;
  try {
    const early = first;
    first = null;
    body = early ? await Answer(await early) : await Get("/api/status" + (force ? "?force=1" : ""));
  } catch (e) {
    fail(e, e.body);
    return;
  }
  show(body);
}

// While the stream delivers, the page does not poll.
const statusPoll = Poller(loadStatus, { everyMs: REFRESH_MS, wanted: () => !Working() });

// Settles every change waiting for a pushed status: `came` says whether one came.
// Returns whether any was waiting.
function settlePushWaits(came) {
  const waiting = [...pushWaits];
  pushWaits.clear();
  waiting.forEach((settle) => settle(came));
  return waiting.length > 0;
}

// A handler of a pushed status or its failure, counted and told to the changes
// waiting for it once handled.
const pushed = (handle) => (data) => {
  pushes++;
  try {
    handle(data);
  } finally {
    settlePushWaits(true);
  }
};

// Opens the event stream; on, besides the status, handles its other events
// (hub, history). When the stream stops delivering, the poll takes over at once.
export function StartLiveStatus(on) {
  StartLive(
    Object.assign({}, on, {
      status: pushed(show),
      statusError: pushed((d) =>
        fail(Object.assign(new Error(d.error || "hub unreachable"), { status: 500 }), d)
      ),
      // What the server pushed meanwhile may be lost: a change waiting for it loads.
      dropped: () => settlePushWaits(false),
    }),
    (working) => {
      // A change waiting for a push loads its status; the poll goes on from there.
      if (!working && !settlePushWaits(false)) statusPoll.Refresh();
    }
  );
}

// Loads the status now (forced: past the server's cache) and redraws; resolves
// once drawn (or found to be the one shown), or once the failure is shown.
export const LoadStatus = (force) => statusPoll.Refresh(force === true);

// Resolves once the status collected after a change the server has taken is drawn,
// or its failure shown; `sent` and `answered` are the pushes by the time the change
// was posted and by the time the server's answer came. The server pushes no
// collection that began before a change it has answered, so:
// - one pushed after the answer came is it;
// - one pushed while the change was under way may be from before the change, or
//   be it, come ahead of the answer: a load that the cache may answer tells, as
//   the server answers it with a collection that began after the change (the one
//   pushed, if that was it, and then not drawn again);
// - else the next push is awaited, and when none comes within PUSH_WAIT_MS or the
//   stream stops working (or without a stream at all), the status is loaded past
//   the cache. Such a load joins a collection under way, so a push that still
//   follows is the same collection, not drawn again.
function statusAfter(sent, answered) {
  if (pushes > answered) return Promise.resolve();
  if (!Working()) return LoadStatus(true);
  if (answered > sent) return LoadStatus(false);
  return new Promise((resolve) => {
    const settle = (got) => {
      clearTimeout(timer);
      pushWaits.delete(settle);
      resolve(got ? undefined : LoadStatus(true));
    };
    const timer = setTimeout(settle, PUSH_WAIT_MS, false);
    pushWaits.add(settle);
  });
}

// Posts one change (an action) and resolves with the server's answer, once it has
// come, as `reply`, and `drawn`: a promise that resolves once the status collected
// after the change is drawn (or its failure shown), and never rejects. A change
// the server refuses, or that does not reach it, rejects.
export async function PostChange(body) {
  changing++;
  const sent = pushes;
  let answered = sent;
  let reply;
  try {
    reply = await PostAction(body, () => (answered = pushes));
  } catch (e) {
    changing--;
    throw e;
  }
  return { reply, drawn: statusAfter(sent, answered).finally(() => changing--) };
}

// How many changes are posted whose status is not drawn yet (nor its failure shown).
export const Changing = () => changing;

// When the hub reported what `status` holds (the dashboard's collection time), or
// null when the body does not say.
export function CollectedAt(status) {
  for (const t of [Date.parse(status.fetchedAt), Number(status.serverTime)])
    if (Number.isFinite(t) && t > 0) return new Date(t);
  return null;
}

// Derived look-ups, recomputed from the status on every use.
export function Devices() {
  const list = (status && status.live && Array.isArray(status.live.devices) && status.live.devices) || [];
  return list.slice().sort((a, b) => Number(a.DEVICE_ID) - Number(b.DEVICE_ID));
}
export const DevByName = (name) => Devices().find((d) => d.ZONE_NAME === name);
export const EngByName = (name) => (status && status.engineers && status.engineers[name]) || {};
export function ProfileById(id) {
  const all = (status && status.profiles) || {};
  return Object.values(all).find((p) => p && p.PROFILE_ID === id);
}
export function StoredProfiles() {
  return Object.values((status && status.profiles) || {})
    .filter((p) => p && typeof p === "object")
    .sort((a, b) => Number(a.PROFILE_ID) - Number(b.PROFILE_ID));
}

function summarise(result) {
  const first = Array.isArray(result) ? result[0] : result;
  if (first && typeof first === "object" && "result" in first) return String(first.result);
  return "Done";
}

// Posts one action; on success toasts and resolves once the status collected after
// it is drawn. A failure is toasted and thrown again, so a sequence of actions
// stops there.
export async function Action(name, params, msg) {
  let posted;
  NoteAttempt(msg || name);
  try {
    posted = await PostChange(Object.assign({ action: name }, params));
  } catch (e) {
    Toast(PlainAction(e), true, e.message);
    throw e;
  }
  Toast(msg || summarise(posted.reply.result));
  await posted.drawn;
  return posted.reply;
}

// Click handlers start actions and have nothing more to do on failure: the toast
// has said it.
export const Fire = (p) => p.catch(() => {});
