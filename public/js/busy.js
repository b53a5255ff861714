// Controls whose action is under way: from the tap until the action has its answer
// (and the status after it is drawn), a second tap on the same control does
// nothing, and the control looks busy (disabled, aria-busy). A key names the
// control by what it does ("Den:standby"), so the same action shown in two views,
// or a control drawn again meanwhile, is busy too.
import { Fire } from "./state.js";

const under = new Set();
const changed = [];

// fn() runs whenever a control becomes busy or free again.
export const OnBusyChange = (fn) => changed.push(fn);

// Starts run() (a function returning the action's promise) unless the control
// named key is busy.
export function WhileBusy(key, run) {
  if (under.has(key)) return;
  under.add(key);
  changed.forEach((fn) => fn());
  Fire(
    Promise.resolve()
      .then(run)
      .finally(() => {
        under.delete(key);
        changed.forEach((fn) => fn());
      })
  );
}

// The attributes of a control drawn as markup.
export const BusyAttrs = (key) => (under.has(key) ? ' disabled aria-busy="true"' : "");

// Marks a control drawn already.
export function MarkBusy(el, key) {
  const on = under.has(key);
  el.disabled = on;
  if (on) el.setAttribute("aria-busy", "true");
  else el.removeAttribute("aria-busy");
}
