// The hub's state as the last good status told it (pushed by the event stream, or
// polled from /api/status when there is none), the zone picked in the strips, and
// the actions that change the hub (each followed by a forced reload).
import { Answer, Get, PostAction } from "./api.js";
import { FirstStatus } from "./early.js";
import { StartLive, Working } from "./live.js";
import { Poller } from "./poll.js";
import { Toast } from "./toast.js";

export const LEVELS = ["wake", "leave", "return", "sleep"];
export const REFRESH_MS = 15000; // periodic status load while the page is visible and has no stream

let status = null; // body of the last successful /api/status
let selectedZone = null; // zone picked in the zone strips
const drawers = [];
const failures = [];

export const Status = () => status;
export const SelectedZone = () => selectedZone;
export function SelectZone(name) {
  selectedZone = name;
}

// draw() runs after every good status load, in the order registered; fail(error)
// after every failed one.
export function OnStatus(draw, fail) {
  if (draw) drawers.push(draw);
  if (fail) failures.push(fail);
}

// Draws a status unless the one shown was collected later (a pushed one can
// overtake a slow load, or the other way round).
function show(body) {
  if (status && Number(body.serverTime) < Number(status.serverTime)) return;
  status = body;
  for (const draw of drawers) draw();
}

const fail = (e) => failures.forEach((f) => f(e));

let first = FirstStatus; // the page's first status, asked for before this code came

async function loadStatus(force) {
  let body;
  try {
    const early = first;
    first = null;
    body = early ? await Answer(await early) : await Get("/api/status" + (force ? "?force=1" : ""));
  } catch (e) {
    fail(e);
    return;
  }
  show(body);
}

// While the stream delivers, the page does not poll.
const statusPoll = Poller(loadStatus, { everyMs: REFRESH_MS, wanted: () => !Working() });

// Opens the event stream; on, besides the status, handles its other events
// (hub, history). When the stream stops delivering, the poll takes over at once.
export function StartLiveStatus(on) {
  StartLive(
    Object.assign({}, on, {
      status: show,
      statusError: (d) => fail(new Error(d.error || "hub unreachable")),
    }),
    (working) => {
      if (!working) statusPoll.Refresh();
    }
  );
}

// Loads the status now (forced: past the server's cache) and redraws; resolves
// once drawn, or once the failure is shown.
export const LoadStatus = (force) => statusPoll.Refresh(force === true);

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

// Posts one action; on success toasts and waits for the forced status reload. A
// failure is toasted and thrown again, so a sequence of actions stops there.
export async function Action(name, params, msg) {
  let reply;
  try {
    reply = await PostAction(Object.assign({ action: name }, params));
  } catch (e) {
    Toast("Failed: " + e.message, true);
    throw e;
  }
  Toast(msg || summarise(reply.result));
  await LoadStatus(true);
  return reply;
}

// Click handlers start actions and have nothing more to do on failure: the toast
// has said it.
export const Fire = (p) => p.catch(() => {});
