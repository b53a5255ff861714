// What each zone is doing, why and what comes next (/api/plan), as the server
// worked it out on the hub's own clock: pushed by the event stream as `plan`, or
// loaded after each status drawn while the page polls.
import { Get } from "./api.js";
import { Working } from "./live.js";

let plan = null; // body of the last /api/plan
let cameAt = 0; // this device's clock when it came
const drawers = [];
let loading = null;

// draw() runs after every new plan.
export function OnPlan(draw) {
  drawers.push(draw);
}

let drawnKey = ""; // the plan drawn, without its time: the same plan again is not redrawn

export function SetPlan(body) {
  if (!body || typeof body !== "object" || !Array.isArray(body.zones)) return;
  plan = body;
  cameAt = Date.now();
  const key = JSON.stringify({ ...body, at: undefined });
  if (key === drawnKey) return;
  drawnKey = key;
  for (const draw of drawers) draw();
}

// Loads the plan unless the stream pushes it; one load at a time.
export function LoadPlan(always) {
  if ((Working() && !always) || loading) return;
  loading = Get("/api/plan")
    .then(SetPlan)
    .catch(() => {})
    .finally(() => (loading = null));
}

export const Plan = () => plan;

// A zone's plan: {zone, reason, target, until, next, words}, or undefined.
export function PlanFor(name) {
  return plan ? plan.zones.find((z) => z && z.zone === name) : undefined;
}

// The holiday set on the hub that has not ended ({start, end, underWay, words}), or null.
export const Holiday = () => (plan && plan.holiday) || null;

// The hub's wall clock at Unix ms `t` as a Date whose UTC fields read it.
export function HubClock(t) {
  const offset = plan ? Number(plan.utcOffset) || 0 : 0;
  return new Date(Number(t) + offset * 60000);
}

// "16:27" on the hub's clock.
export function HubHhmm(t) {
  const d = HubClock(t);
  return String(d.getUTCHours()).padStart(2, "0") + ":" + String(d.getUTCMinutes()).padStart(2, "0");
}

// The hub's time now (Unix ms): the plan's, moved on by the time since it came.
const hubNow = () => (plan && Number(plan.at) > 0 ? Number(plan.at) + (Date.now() - cameAt) : Date.now());
const offsetMs = () => (plan ? Number(plan.utcOffset) || 0 : -new Date().getTimezoneOffset()) * 60000;

// Whole minutes from now until `at` (Unix ms), at least one.
export const MinutesTo = (at) => Math.max(1, Math.round((Number(at) - hubNow()) / 60000));

// Whole minutes from now until the next "HH:MM" on the hub's clock (today, or
// tomorrow once it has passed), at least one; NaN for no time.
export function MinutesUntilClock(hhmm) {
  const m = /^(\d\d):(\d\d)$/.exec(hhmm || "");
  if (!m) return NaN;
  const local = hubNow() + offsetMs();
  let end = Math.floor(local / 86400000) * 86400000 + (Number(m[1]) * 60 + Number(m[2])) * 60000;
  if (end <= local) end += 86400000;
  return Math.max(1, Math.round((end - local) / 60000));
}
