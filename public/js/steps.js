// Target changes from the − and + buttons of the zone cards and the zone view:
// quick taps add up on the target shown, which is pending until the hub has been
// told (one action, once the taps stop) and has read the new target back.
import { Clamp, F1 } from "./format.js";
import { Action, DevByName } from "./state.js";
import { Toast } from "./toast.js";
import { TargetLimits } from "./unit.js";

const PAUSE_MS = 700; // quiet time after the last tap before the action goes out
// The comfort levels' limits and step in °C, for the schedule editors.
export const TEMP_MIN = 5;
export const TEMP_MAX = 35;
export const TEMP_STEP = 0.5;

// Zone name → { target, timer }: the target shown for the zone until it settles.
// An entry is replaced by each tap, so a reply that comes back for an older entry
// leaves the newer one alone.
const pending = new Map();
let changed = () => {};

// The target waiting to go to the hub (or on its way there) for `name`, if any.
export function PendingTarget(name) {
  const p = pending.get(name);
  return p ? p.target : undefined;
}

// `redraw` runs whenever a pending target appears, moves or settles.
export function OnPendingChange(redraw) {
  changed = redraw;
}

// One tap of `delta` on `name`; `shownValue` is the target on screen, used when
// none is pending. Returns the new pending target.
export function StepTarget(name, shownValue, delta) {
  const p = pending.get(name);
  const base = p ? p.target : Number(shownValue);
  if (!Number.isFinite(base)) return undefined;
  // On the hub's steps (halves of a °C, whole °F) and within its limits.
  const { min, max, step } = TargetLimits();
  const target = Clamp(Math.round((base + delta) / step) * step, min, max);
  if (p) clearTimeout(p.timer);
  const entry = { target };
  entry.timer = setTimeout(() => send(name, entry), PAUSE_MS);
  pending.set(name, entry);
  changed();
  return target;
}

// Forgets the taps on `name` not yet sent (its target is about to be set another way).
export function DropPending(name) {
  const p = pending.get(name);
  if (!p) return;
  clearTimeout(p.timer);
  pending.delete(name);
  changed();
}

async function send(name, entry) {
  let failure = false;
  try {
    // Resolves once the status that follows the action has been read and drawn.
    await Action(
      "setTemp",
      { zones: [name], temp: entry.target },
      name + ": set to " + F1(entry.target) + "°"
    );
  } catch {
    failure = true;
  }
  if (pending.get(name) !== entry) return; // newer taps: they settle it
  pending.delete(name);
  // A failure has been told by Action(); the view goes back to the hub's target.
  const d = DevByName(name);
  const now = d ? Number(d.SET_TEMP) : NaN;
  if (!failure && Number.isFinite(now) && now !== entry.target)
    Toast(name + ": the hub kept " + F1(now) + "° (" + F1(entry.target) + "° was asked)", true);
  changed();
}
