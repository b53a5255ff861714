// Brasolo: the dashboard's page script, as native modules with no build step. Every
// view is a section of index.html, filled by writing HTML text (each text from the
// hub or the user through Esc()) and then wiring the elements written. This module
// only wires the views together and starts the page.
import { OnStaleChange, StartAge } from "./age.js";
import { OnBusyChange } from "./busy.js";
import { $, WireTabKeys } from "./dom.js";
import { TurnOnFonts } from "./early.js";
import { FmtDur } from "./format.js";
import { RenderHeader, ShowUnreachable, StartClock } from "./header.js";
import { Working } from "./live.js";
import { RenderHomeAway, WireHomeAway } from "./homeaway.js";
import { RenderOverview, WireOverview } from "./overview.js";
import { LoadPlan, OnPlan, SetPlan } from "./plan.js";
import { CheckSession } from "./session.js";
import {
  Changing,
  Devices,
  LoadStatus,
  OnStatus,
  SelectZone,
  SelectedZone,
  StartLiveStatus,
  Status,
} from "./state.js";
import { OnPendingChange } from "./steps.js";
import {
  CurrentTab,
  PreloadTabs,
  RedrawTab,
  RefillTab,
  RegisterTab,
  SwitchTab,
  TABS,
  TabReady,
} from "./tabs.js";
import { WireMore } from "./more.js";
import { AlertsChanged, WireAlerts } from "./alerts.js";
import { Toast } from "./toast.js";

const DEEPLINK_MS = 200;
const RESIZE_MS = 200;
const PRELOAD_MS = 2500;

// The overview comes with the page; every other tab's code is fetched when the tab
// is first entered, or in the background once the page has loaded.
RegisterTab("zone", {
  load: () => import("./zone.js"),
  wire: (m) => m.WireZone(),
  fill: (m) => m.RenderZoneDetail(),
  redraw: (m) => m.RenderZoneDetail(),
});
RegisterTab("schedule", {
  load: () => import("./schedules.js"),
  wire: (m) => m.WireSchedules(),
  fill: (m) => m.LoadSchedule(),
  redraw: (m) => m.NoteScheduleZone(),
});
RegisterTab("profiles", {
  load: () => import("./profiles.js"),
  wire: (m) => m.WireProfiles(),
  fill: (m) => m.RenderProfiles(),
  redraw: (m) => m.RenderProfiles(),
});
RegisterTab("hub", {
  load: () => import("./hub.js"),
  wire: (m) => m.WireHub(),
  fill: (m) => m.RenderHub(),
  redraw: (m) => m.RenderHub(),
});
RegisterTab("history", {
  load: () => import("./history.js"),
  wire: (m) => m.WireHistory(),
  fill: (m) => m.LoadHistory(),
});
RegisterTab("insights", {
  load: () => import("./insights.js"),
  wire: (m) => m.WireInsights(),
  fill: (m) => m.LoadInsights(),
});
RegisterTab("host", { load: () => import("./host.js"), fill: (m) => m.ShowHost() });
RegisterTab("phone", { load: () => import("./phone.js"), fill: (m) => m.RenderPhone() });
RegisterTab("alerts", {
  load: () => import("./alertsview.js"),
  wire: (m) => m.WireAlertsView(),
  fill: (m) => m.FillAlertsView(),
});
RegisterTab("advanced", {
  load: () => import("./advanced.js"),
  wire: (m) => m.WireAdvanced(),
  fill: (m) => m.FillAdvanced(),
});

// The Zones and Schedules tabs show the one picked zone: the first when none is
// picked yet or the picked one has gone.
function pickZone() {
  const names = Devices().map((d) => d.ZONE_NAME);
  if (!SelectedZone() || !names.includes(SelectedZone())) SelectZone(names.length ? names[0] : null);
}

OnStatus(RenderHeader, ShowUnreachable);
StartAge();
OnStatus(RenderOverview);
OnStatus(RenderHomeAway);
OnStatus(pickZone);
OnStatus(RedrawTab);
// A target set by the steppers shows on the zone's card and in the zone view.
// So does the mark of readings gone stale.
function redrawZones() {
  if (!Status()) return;
  RenderOverview();
  if (CurrentTab() === "zone") RedrawTab();
}
OnPendingChange(redrawZones);
// The plan comes pushed, or is loaded after each status while the page polls.
OnStatus(() => LoadPlan());
OnPlan(redrawZones);
OnPlan(RenderHomeAway);
OnStaleChange(redrawZones);
OnBusyChange(redrawZones);

function watchDeepLink() {
  const want = location.hash.replace(/^#/, "");
  if (!TABS.includes(want)) return;
  const timer = setInterval(() => {
    if (!Status()) return;
    clearInterval(timer);
    SwitchTab(want);
  }, DEEPLINK_MS);
}

function wireStatic() {
  $("#tabs").addEventListener("click", (e) => {
    const b = e.target.closest("[data-tab]");
    if (b) SwitchTab(b.dataset.tab);
  });
  WireTabKeys($("#tabs"));
  WireMore((name) => SwitchTab(name));
  $("#refresh").addEventListener("click", async (e) => {
    const btn = e.currentTarget;
    btn.classList.add("spin");
    await LoadStatus(true);
    btn.classList.remove("spin");
  });
  $("#backzones").addEventListener("click", () => SwitchTab("overview"));
  WireOverview();
  WireAlerts(() => SwitchTab("alerts"));
  WireHomeAway();
}

function watchResize() {
  let timer = 0;
  window.addEventListener("resize", () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (Status() && CurrentTab() === "zone") RedrawTab();
    }, RESIZE_MS);
  });
}

// Once the page has loaded and a moment has passed: the other tabs' code, so that
// they open at once, and the photo of the tab likely opened next (the one after the
// current tab in the bar: from the overview, the zone its cards open), so that
// switching tabs does not show the bare backdrop while the photo comes. Only that
// photo: all of them would cost a phone more than the page itself. base.css picks
// the form and size for .photonext as it does for the backdrop.
function warmUp() {
  const next = document.createElement("div");
  next.className = "photonext";
  next.setAttribute("aria-hidden", "true");
  const follow = () => (next.dataset.tab = TABS[(TABS.indexOf(CurrentTab()) + 1) % TABS.length]);
  window.addEventListener("load", () => {
    setTimeout(() => {
      PreloadTabs();
      follow();
      document.body.appendChild(next);
      new MutationObserver(follow).observe(document.body, { attributeFilter: ["data-tab"] });
    }, PRELOAD_MS);
  });
}

// The page's one global, for the browser tests and for debugging from the
// console; nothing in the page itself uses it:
//   Status()          the last good /api/status body, or null before the first
//   LoadStatus(force) loads and redraws now; resolves when drawn
//   Live()            whether the event stream is delivering (the page then does not poll)
//   Changing()        how many actions are posted whose following status is not drawn yet
//   SwitchTab(name)   shows a tab as its button does; when the tab's code is still
//                     to come, resolves once it has come and the tab is drawn
//   TabReady(name)    whether the tab's code has come (and the tab is drawn, if showing)
//   SelectZone(name)  picks the zone the Zones and Schedules tabs show
//   Toast(msg, isErr) shows a message
//   FmtDur(ms)        the History tab's duration text
//   Chart(samples, time, width)  resolves to the zone chart's HTML
window.__brasolo = Object.freeze({
  Status,
  LoadStatus,
  Live: Working,
  Changing,
  SwitchTab,
  TabReady,
  SelectZone,
  Toast,
  FmtDur,
  Chart: (...args) => import("./chart.js").then((m) => m.Chart(...args)),
});

wireStatic();
StartClock();
// Pushed changes the open tab shows: the hub search state, new history snapshots.
StartLiveStatus({
  hub: () => RefillTab("hub"),
  history: () => RefillTab("history"),
  alert: AlertsChanged,
  plan: SetPlan,
});
watchDeepLink();
watchResize();
CheckSession();
warmUp();
// The fonts come once the first screen is drawn (or its failure shown): before, they
// would share a slow link with what it needs.
LoadStatus(true).then(TurnOnFonts);
