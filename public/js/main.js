// Brasolo: the dashboard's page script, as native modules with no build step. Every
// view is a section of index.html, filled by writing HTML text (each text from the
// hub or the user through Esc()) and then wiring the elements written. This module
// only wires the views together and starts the page.
import { FillAdvanced, WireAdvanced } from "./advanced.js";
import { OnStaleChange, StartAge } from "./age.js";
import { Chart } from "./chart.js";
import { $, WireTabKeys } from "./dom.js";
import { FmtDur } from "./format.js";
import { RenderHeader, ShowUnreachable, StartClock } from "./header.js";
import { ShowHost } from "./host.js";
import { LoadHistory, WireHistory } from "./history.js";
import { RenderHub, WireHub } from "./hub.js";
import { Working } from "./live.js";
import { RenderOverview, WireOverview } from "./overview.js";
import { RenderPhone } from "./phone.js";
import { RenderProfiles, WireProfiles } from "./profiles.js";
import { LoadSchedule, NoteScheduleZone, WireSchedules } from "./schedules.js";
import { Devices, LoadStatus, OnStatus, SelectZone, SelectedZone, StartLiveStatus, Status } from "./state.js";
import { OnPendingChange } from "./steps.js";
import { BuildStrip, SyncZoneStrips } from "./strips.js";
import { CurrentTab, RedrawTab, RegisterTab, SwitchTab, TABS } from "./tabs.js";
import { Toast } from "./toast.js";
import { RenderZoneDetail, WireZone } from "./zone.js";

const DEEPLINK_MS = 200;
const RESIZE_MS = 200;
const PRELOAD_MS = 2500;

RegisterTab("zone", { fill: RenderZoneDetail, redraw: RenderZoneDetail });
RegisterTab("schedule", { fill: LoadSchedule, redraw: NoteScheduleZone });
RegisterTab("profiles", { fill: RenderProfiles, redraw: RenderProfiles });
RegisterTab("hub", { fill: RenderHub, redraw: RenderHub });
RegisterTab("history", { fill: LoadHistory });
RegisterTab("host", { fill: ShowHost });
RegisterTab("phone", { fill: RenderPhone });
RegisterTab("advanced", { fill: FillAdvanced });

// The zone strips of the Zones and Schedules tabs share one picked zone.
function renderZoneSelects() {
  const names = Devices().map((d) => d.ZONE_NAME);
  if (!SelectedZone() || !names.includes(SelectedZone())) SelectZone(names.length ? names[0] : null);
  BuildStrip($("#zonestrip"), names, (n) => {
    SelectZone(n);
    RenderZoneDetail();
  });
  BuildStrip($("#schedstrip"), names, (n) => {
    SelectZone(n);
    SyncZoneStrips();
    LoadSchedule();
  });
  SyncZoneStrips();
}

OnStatus(RenderHeader, ShowUnreachable);
StartAge();
OnStatus(RenderOverview);
OnStatus(renderZoneSelects);
OnStatus(RedrawTab);
// A target set by the steppers shows on the zone's card and in the zone view.
// So does the mark of readings gone stale.
function redrawZones() {
  if (!Status()) return;
  RenderOverview();
  if (CurrentTab() === "zone") RenderZoneDetail();
}
OnPendingChange(redrawZones);
OnStaleChange(redrawZones);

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
  $("#refresh").addEventListener("click", async (e) => {
    const btn = e.currentTarget;
    btn.classList.add("spin");
    await LoadStatus(true);
    btn.classList.remove("spin");
  });
  $("#backzones").addEventListener("click", () => SwitchTab("overview"));
  WireOverview();
  WireZone();
  WireHub();
  WireAdvanced();
  WireHistory();
  WireSchedules();
  WireProfiles();
}

function watchResize() {
  let timer = 0;
  window.addEventListener("resize", () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (Status() && CurrentTab() === "zone") RenderZoneDetail();
    }, RESIZE_MS);
  });
}

// Fetches the photo of the tab likely opened next (the one after the current tab in
// the bar: from the overview, the zone its cards open) once the page has loaded, so
// that switching tabs does not show the bare backdrop while the photo comes. Only
// that one: all of them would cost a phone more than the page itself. base.css picks
// the form and size for .photonext as it does for the backdrop.
function warmNextPhoto() {
  const next = document.createElement("div");
  next.className = "photonext";
  next.setAttribute("aria-hidden", "true");
  const follow = () => (next.dataset.tab = TABS[(TABS.indexOf(CurrentTab()) + 1) % TABS.length]);
  window.addEventListener("load", () => {
    setTimeout(() => {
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
//   SwitchTab(name)   shows a tab as its button does
//   SelectZone(name)  picks the zone the Zones and Schedules tabs show
//   Toast(msg, isErr) shows a message
//   FmtDur(ms)        the History tab's duration text
//   Chart(samples, time, width)  the zone chart's HTML
window.__brasolo = Object.freeze({
  Status,
  LoadStatus,
  Live: Working,
  SwitchTab,
  SelectZone,
  Toast,
  FmtDur,
  Chart,
});

wireStatic();
StartClock();
// Pushed changes the open tab shows: the hub search state, new history snapshots.
StartLiveStatus({
  hub: () => CurrentTab() === "hub" && Status() && RenderHub(),
  history: () => CurrentTab() === "history" && Status() && LoadHistory(),
});
watchDeepLink();
watchResize();
warmNextPhoto();
LoadStatus(true);
