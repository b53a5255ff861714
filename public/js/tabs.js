// The tab bar: which view shows, and what entering a tab or a new status draws.
import { $, $$, PickTab } from "./dom.js";
import { Status } from "./state.js";
import { Toast } from "./toast.js";

export const TABS = [
  "overview",
  "zone",
  "schedule",
  "profiles",
  "hub",
  "history",
  "insights",
  "host",
  "phone",
  "advanced",
  "alerts",
];
const views = {}; // tab name → { load, wire, fill, redraw, mod, loading }
const RELOADED_KEY = "brasolo-reloaded"; // when the page last reloaded for a missing view
const RELOAD_EVERY_MS = 60000;

// A tab's code comes with its view: load() imports the module, wire(module) runs
// once it has come, and fill(module) draws entering the tab once a status has
// loaded; redraw(module) is what every status load redraws while the tab is
// showing. Tabs without them only show their section. The modules of the tabs
// not on the first screen are fetched on first use, or by PreloadTabs.
export function RegisterTab(name, view) {
  views[name] = view;
}

// The view's module, fetched and wired once; a failed fetch is tried again when
// next asked for.
function loadView(view) {
  if (!view.loading) {
    view.loading = view.load().then(
      (m) => {
        if (view.wire) view.wire(m);
        view.mod = m;
        return m;
      },
      (err) => {
        view.loading = null;
        throw err;
      }
    );
  }
  return view.loading;
}

// A tab whose code cannot be had is most likely of an older build (the dashboard
// was updated while this page stayed open, and its files moved): the page
// reloads on that tab, once a minute at most; after that the failure is shown.
function cannotLoad(name, err) {
  try {
    if (Date.now() - Number(sessionStorage.getItem(RELOADED_KEY) || 0) > RELOAD_EVERY_MS) {
      sessionStorage.setItem(RELOADED_KEY, String(Date.now()));
      history.replaceState(null, "", "#" + name);
      location.reload();
      return;
    }
  } catch {
    // no storage: no reload, which could not be kept from repeating
  }
  Toast("This view could not be loaded: " + err.message, true);
}

// Fetches every tab's module in the background, for tabs that open at once.
export function PreloadTabs() {
  for (const view of Object.values(views)) if (view.load) loadView(view).catch(() => {});
}

export const CurrentTab = () => document.body.dataset.tab;

// Whether the tab's code has come (and the tab drawn with it if it was showing).
export const TabReady = (name) => !views[name] || !views[name].load || Boolean(views[name].mod);

export function RedrawTab() {
  const view = views[CurrentTab()];
  if (view && view.redraw && view.mod) view.redraw(view.mod);
}

// Draws the tab afresh, as entering it does, when it is the one showing.
export function RefillTab(name) {
  const view = views[name];
  if (CurrentTab() === name && Status() && view && view.fill && view.mod) view.fill(view.mod);
}

function fillTab(name) {
  const view = views[name];
  if (!view || !view.fill) return;
  if (view.mod) {
    view.fill(view.mod);
    return;
  }
  return loadView(view).then(
    () => void RefillTab(name),
    (err) => cannotLoad(name, err)
  );
}

// Shows the tab. When its code is still to come, returns a promise that settles
// once it has come and the tab has been drawn (whatever the drawing then waits for
// is not waited for).
export function SwitchTab(name) {
  // Entering a tab draws its view afresh: edits from an earlier visit are not kept.
  if (CurrentTab() !== name) {
    delete $("#zonedetail").dataset.zone;
    $("#hubdetail").textContent = "";
  }
  document.body.dataset.tab = name;
  const bar = $("#tabs");
  const buttons = $$("[data-tab]", bar);
  const chosen = buttons.find((b) => b.dataset.tab === name);
  PickTab(buttons, chosen);
  // A view of the "More" menu: the menu's button and its entry show it as chosen.
  document.body.toggleAttribute("data-in-more", !!chosen && chosen.hasAttribute("data-more"));
  for (const e of $$("#moremenu [data-goto]")) {
    if (e.dataset.goto === name) e.setAttribute("aria-current", "page");
    else e.removeAttribute("aria-current");
  }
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
  return fillTab(name);
}
