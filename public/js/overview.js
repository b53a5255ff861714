// The Overview tab: a card per zone with quick controls, and the whole-house buttons.
import { Stale, StaleMark } from "./age.js";
import { BusyAttrs, WhileBusy } from "./busy.js";
import { $, $$, Chip, ConfirmThen, ICON } from "./dom.js";
import { Patch } from "./patch.js";
import { PlanFor } from "./plan.js";
import { Esc, F1 } from "./format.js";
import { HoldBack } from "./header.js";
import { Action, DevByName, Devices, Fire, SelectZone } from "./state.js";
import { PendingTarget, StepTarget } from "./steps.js";
import { SwitchTab } from "./tabs.js";
import { TargetLimits } from "./unit.js";

// What the card says of its zone: its state, and a battery that needs changing.
function cardChips(d) {
  return cardStateChip(d) + (d.LOW_BATTERY ? Chip("Low battery", "bad", "battery") : "");
}

function cardStateChip(d) {
  if (d.OFFLINE) return Chip("Offline", "bad", "offline");
  if (d.STANDBY) return Chip("Standby", "", "leaf");
  if (d.HEAT_ON) return Chip("Heating", "heat", "flame");
  return Chip("Idle");
}

// The card's target line: the hub's, or the one the quick buttons are setting.
function cardSet(d) {
  const want = PendingTarget(d.ZONE_NAME);
  const hold = d.HOLD_ON ? " · hold" : "";
  if (want === undefined) return `Set ${Esc(d.SET_TEMP)}°${hold}`;
  return `Set ${F1(want)}°${hold} · pending`;
}

// What the zone is doing and what comes next, in the household's words.
function cardPlan(d) {
  const p = PlanFor(d.ZONE_NAME);
  if (!p || d.OFFLINE || !p.words) return "";
  return `<div class="card-plan" data-reason="${Esc(p.reason)}">${Esc(p.words)}</div>`;
}

export function RenderOverview() {
  const step = TargetLimits().step;
  const html = Devices()
    .map((d) => {
      const cls =
        "card" +
        (d.OFFLINE ? " offline" : "") +
        (d.HEAT_ON && !d.OFFLINE ? " heating" : "") +
        (PendingTarget(d.ZONE_NAME) === undefined ? "" : " pending") +
        (Stale() ? " stale" : "");
      const busy = BusyAttrs(d.ZONE_NAME + ":standby");
      const standbyBtn = d.STANDBY
        ? `<button class="quick" data-quick="standby" data-needs-hub title="Take out of standby"${busy}>${ICON.power}</button>`
        : `<button class="quick" data-quick="standby" data-needs-hub title="Put in standby"${busy}>${ICON.leaf}</button>`;
      const name = Esc(d.ZONE_NAME);
      return (
        `<div class="${cls}" tabindex="0" data-key="${name}" data-zone="${name}">` +
        `<div class="card-head"><span class="card-name">${name}</span>` +
        `${StaleMark()}<span class="card-id">#${Esc(d.DEVICE_ID)}</span></div>` +
        `<div class="card-temp">${Esc(d.ACTUAL_TEMP)}°</div>` +
        `<div class="card-set">${cardSet(d)}</div>` +
        cardPlan(d) +
        `<div class="chips">${cardChips(d)}${d.HOLD_ON ? Chip("Hold", "warn", "hold") : ""}</div>` +
        '<div class="quickrow">' +
        `<button class="quick" data-quick="down" data-needs-hub title="Target down ${step}°">−</button>` +
        `<button class="quick" data-quick="up" data-needs-hub title="Target up ${step}°">+</button>` +
        standbyBtn +
        "</div></div>"
      );
    })
    .join("");
  // Laid over the cards shown, so that a focused card or button stays focused.
  Patch($("#zonegrid"), html);
  HoldBack();
}

function quickAction(name, kind) {
  const d = DevByName(name);
  if (!d) return;
  if (kind === "standby") {
    const on = !d.STANDBY;
    WhileBusy(name + ":standby", () =>
      Action("standby", { zones: [name], on }, name + ": standby " + (d.STANDBY ? "off" : "on"))
    );
    return;
  }
  const step = TargetLimits().step;
  StepTarget(name, d.SET_TEMP, kind === "up" ? step : -step);
}

function openZone(name) {
  SelectZone(name);
  SwitchTab("zone");
}

function onGridClick(e) {
  const card = e.target.closest(".card");
  if (!card) return;
  const quick = e.target.closest("[data-quick]");
  if (quick) return quickAction(card.dataset.zone, quick.dataset.quick);
  openZone(card.dataset.zone);
}

function onGridKey(e) {
  if ((e.key === "Enter" || e.key === " ") && e.target.classList.contains("card")) {
    e.preventDefault();
    openZone(e.target.dataset.zone);
  }
}

const BULK = {
  standbyOff: {
    question: "Take ALL zones out of standby so they follow their schedules?",
    run: (zones) => Action("standby", { zones, on: false }, "All zones out of standby"),
  },
  standbyOn: {
    question: "Put ALL zones into standby (frost protection only)?",
    run: (zones) => Action("standby", { zones, on: true }, "All zones in standby"),
  },
  cancelHold: {
    question: "Cancel holds on all zones?",
    run: (zones) => Action("cancelHold", { zones }, "Holds cancelled"),
  },
};

function onBulk(e) {
  const bulk = BULK[e.currentTarget.dataset.bulk];
  const zones = Devices().map((d) => d.ZONE_NAME);
  ConfirmThen(bulk.question, () => Fire(bulk.run(zones)));
}

export function WireOverview() {
  const grid = $("#zonegrid");
  grid.addEventListener("click", onGridClick);
  grid.addEventListener("keydown", onGridKey);
  for (const b of $$("[data-bulk]")) b.addEventListener("click", onBulk);
}
