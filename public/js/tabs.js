// The tab bar: which view shows, and what entering a tab or a new status draws.
import { $, $$, PickTab } from "./dom.js";
import { Status } from "./state.js";

export const TABS = [
  "overview",
  "zone",
  "schedule",
  "profiles",
  "hub",
  "history",
  "host",
  "phone",
  "advanced",
];
const views = {}; // tab name → { fill, redraw }

// fill: what entering the tab draws once a status has loaded; redraw: what every
// status load redraws while the tab is showing. Tabs without them only show
// their section.
export function RegisterTab(name, view) {
  views[name] = view;
}

export const CurrentTab = () => document.body.dataset.tab;

export function RedrawTab() {
  const view = views[CurrentTab()];
  if (view && view.redraw) view.redraw();
}

export function SwitchTab(name) {
  // Entering a tab draws its view afresh: edits from an earlier visit are not kept.
  if (CurrentTab() !== name) {
    delete $("#zonedetail").dataset.zone;
    $("#hubdetail").textContent = "";
  }
  document.body.dataset.tab = name;
  const bar = $("#tabs");
  const buttons = $$("[data-tab]", bar);
  PickTab(
    buttons,
    buttons.find((b) => b.dataset.tab === name)
  );
  for (const b of buttons) {
    const on = b.dataset.tab === name;
    b.classList.toggle("active", on);
    // On a phone the bar scrolls sideways: bring the chosen tab into it.
    if (
      on &&
      (b.offsetLeft < bar.scrollLeft || b.offsetLeft + b.offsetWidth > bar.scrollLeft + bar.clientWidth)
    ) {
      bar.scrollTo({ left: b.offsetLeft - 16, behavior: "smooth" });
    }
  }
  for (const s of $$("main > section.tab")) s.classList.toggle("active", s.id === "tab-" + name);
  window.scrollTo(0, 0);
  if (!Status()) return;
  const view = views[name];
  if (view && view.fill) view.fill();
}
