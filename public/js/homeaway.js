// Home and away on the overview: the one switch for away, and the holiday the hub
// has set (coming or under way) with its dates and the temperature the house keeps,
// or the form to set one.
import { $, ConfirmThen, ICON } from "./dom.js";
import { Esc, FmtWhen } from "./format.js";
import { HoldBack } from "./header.js";
import { Patch } from "./patch.js";
import { Holiday } from "./plan.js";
import { Action, Devices, EngByName, Fire, Status } from "./state.js";
import { Toast } from "./toast.js";

// "12°", or "7–12°" when the rooms keep different frost temperatures; "" unknown.
export function KeptTemp() {
  const temps = Devices()
    .map((d) => Number(EngByName(d.ZONE_NAME).FROST_TEMP))
    .filter((t) => Number.isFinite(t) && t > 0);
  if (!temps.length) return "";
  const lo = Math.min(...temps);
  const hi = Math.max(...temps);
  return lo === hi ? lo + "°" : lo + "–" + hi + "°";
}

// The hub's holiday that has not ended: the plan's words on the hub's clock, else
// the status's own dates on this device's clock.
function holidayWords() {
  const h = Holiday();
  if (h) return { words: h.words, underWay: h.underWay === true };
  const s = Status().holiday || {};
  const end = Number(s.end) * 1000;
  const serverTime = Number(Status().serverTime) || Date.now();
  if (!s.enabled || !Number(s.start) || end <= serverTime) return null;
  const underWay = Number(s.start) * 1000 <= serverTime;
  return {
    words: underWay
      ? "Holiday until " + FmtWhen(end)
      : "Holiday from " + FmtWhen(Number(s.start) * 1000) + " to " + FmtWhen(end),
    underWay,
  };
}

function awayRow(away, kept) {
  const words = away
    ? "Away — every room keeps " + (kept ? kept : "its frost temperature")
    : "Home — rooms follow their schedules";
  return (
    '<div class="awayrow">' +
    `<span class="awaywords">${ICON.home}${Esc(words)}</span>` +
    `<button id="awayswitch" class="switch" role="switch" aria-checked="${away}" data-ha="away" data-needs-hub>` +
    '<span class="knob" aria-hidden="true"></span>Away</button></div>'
  );
}

function holidayRow(h, kept) {
  if (h)
    return (
      `<div class="holidaybanner${h.underWay ? " now" : ""}" role="status">` +
      `<span class="holidaywords">${ICON.cal}${Esc(h.words + (kept ? " — keeping " + kept : ""))}</span>` +
      '<button data-ha="cancelHoliday" data-needs-hub>Cancel holiday</button></div>'
    );
  return (
    '<details class="setholiday" id="ov-setholiday"><summary>Going away for longer? Set a holiday</summary>' +
    '<div class="holidayform"><label>From <input type="datetime-local" id="ov-holstart" data-needs-hub></label>' +
    '<label>To <input type="datetime-local" id="ov-holend" data-needs-hub></label>' +
    '<button class="primary" data-ha="holiday" data-needs-hub>Set holiday</button></div></details>'
  );
}

export function RenderHomeAway() {
  const box = $("#homeaway");
  if (!box || !Status()) return;
  const live = Status().live || {};
  const kept = KeptTemp();
  Patch(box, awayRow(live.HUB_AWAY === true, kept) + holidayRow(holidayWords(), kept));
  HoldBack();
}

function onClick(e) {
  const b = e.target.closest("[data-ha]");
  if (!b) return;
  const live = Status().live || {};
  switch (b.dataset.ha) {
    case "away": {
      const on = live.HUB_AWAY !== true;
      return Fire(Action("away", { on }, on ? "Away: the house keeps its frost temperature" : "Home again"));
    }
    case "cancelHoliday":
      return ConfirmThen("Cancel the holiday? The rooms go back to their schedules.", () =>
        Fire(Action("cancelHoliday", {}, "Holiday cancelled"))
      );
    case "holiday": {
      const start = $("#ov-holstart").value;
      const end = $("#ov-holend").value;
      if (!start || !end) return Toast("Pick when the holiday starts and ends", true);
      if (end <= start) return Toast("The holiday must end after it starts", true);
      return Fire(Action("holiday", { start, end }, "Holiday set"));
    }
  }
}

export function WireHomeAway() {
  $("#homeaway").addEventListener("click", onClick);
}
