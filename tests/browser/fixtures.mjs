// Status bodies made to order, served to the page in place of the dashboard's own
// /api/status, for the states the simulator cannot be put in (no zones at all,
// a given mix of heating, offline and standby zones, a chosen chart), and a page
// opened on a tab against such a status.

let nextId = 1;

export function zone(name, fields = {}) {
  return {
    ZONE_NAME: name,
    DEVICE_ID: nextId++,
    ACTUAL_TEMP: "19.5",
    SET_TEMP: "20.0",
    HEAT_ON: false,
    STANDBY: false,
    OFFLINE: false,
    HOLD_ON: false,
    HOLD_TEMP: 0,
    HOLD_TIME: "0:00",
    PREHEAT_ACTIVE: false,
    ACTIVE_PROFILE: 0,
    ACTIVE_LEVEL: 1,
    LOCK: false,
    PIN_NUMBER: "",
    LOW_BATTERY: false,
    WINDOW_OPEN: false,
    AWAY: false,
    HOLIDAY: false,
    THERMOSTAT: true,
    HC_MODE: "HEATING",
    FAN_CONTROL: "MANUAL",
    DATE: "monday",
    TIME: "07:05",
    RECENT_TEMPS: Array.from({ length: 96 }, (_, i) => (19 + Math.sin(i / 10)).toFixed(1)),
    ...fields,
  };
}

export function statusBody(
  devices,
  { live = {}, system = {}, profiles = {}, engineers = {}, serials = {} } = {}
) {
  return {
    engineers,
    fetchedAt: "2024-11-03T06:15:02Z",
    firmware: { "firmware version": "2218" },
    holiday: { enabled: false, start: 0, end: 0 },
    live: { HUB_AWAY: false, HUB_HOLIDAY: false, HUB_TIME: 1700000000, devices, ...live },
    profiles,
    serials,
    serverTime: 1730614502000,
    system: { NTP_ON: "Running", FORMAT: 2, ...system },
    zones: Object.fromEntries(devices.map((d) => [d.ZONE_NAME, d.DEVICE_ID])),
  };
}

// Serves `holder.body` as /api/status (or `holder.fail`: {status, body}),
// `holder.plan` as /api/plan, and
// answers actions with success, keeping their bodies in `holder.posted` and
// handing each to `holder.onAction` (a made-up hub that takes the change into
// its status). Each answer is a new collection: its serverTime is the body's, or
// later than the one before when that is not. The event stream is refused, so
// that the page polls the made-up status.
export async function fakeApi(page, holder) {
  holder.posted = [];
  let collected = 0;
  await page.route("**/api/events", (route) =>
    route.fulfill({ status: 503, json: { error: "too many live pages open" } })
  );
  await page.route("**/api/status*", (route) => {
    if (holder.fail === "abort") return route.abort();
    if (holder.fail)
      return route.fulfill({
        status: holder.fail.status,
        body: holder.fail.body,
        contentType: "application/json",
      });
    collected = Math.max(Number(holder.body.serverTime) || 0, collected + 1);
    return route.fulfill({ json: { ...holder.body, serverTime: collected } });
  });
  // The plan the page is told: holder.plan, or one that says nothing of any zone.
  await page.route("**/api/plan", (route) =>
    route.fulfill({ json: holder.plan || { at: 0, utcOffset: 0, holiday: null, zones: [] } })
  );
  await page.route("**/api/action", async (route) => {
    const body = JSON.parse(route.request().postData());
    holder.posted.push(body);
    // A promise that holds the answer back until it resolves.
    if (holder.actionGate) await holder.actionGate;
    if (holder.actionFail === "abort") return route.abort();
    if (holder.actionFail) return route.fulfill({ status: 500, json: { error: holder.actionFail } });
    if (holder.onAction) holder.onAction(body);
    return route.fulfill({ json: { ok: true, result: { result: "done" } } });
  });
}

// The hub settings of a made-up status.
export const SYSTEM = {
  NTP_ON: "Running",
  TIME_ZONE: 0,
  DST_AUTO: true,
  DST_ON: false,
  FORMAT: 2,
  CORF: "C",
  HUB_TYPE: 2,
  GLOBAL_SYSTEM_TYPE: "HeatOnly",
  GLOBAL_HC_MODE: "HEATING",
  HEATING_LEVELS: 4,
  ZIGBEE_CHANNEL: 11,
  LEGACY_LOCAL_PORT: 4242,
  EXTENDED_HISTORY: "Off",
};

// A page of `stack` on `tab` whose status and actions are made up; `routes` adds replies
// for other paths ({path glob: handler(route)}). `dialogs` collects every
// question asked, answered with `answer`.
export async function fakePage(
  stack,
  tab,
  { system = {}, live = {}, routes = {}, answer = true, timezone } = {}
) {
  const page = await stack.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  if (timezone) {
    const cdp = await stack.context.newCDPSession(page);
    await cdp.send("Emulation.setTimezoneOverride", { timezoneId: timezone });
  }
  const body = statusBody([zone("Kitchen", { DEVICE_ID: 2 }), zone("Hall <b>", { DEVICE_ID: 1 })], {
    system: { ...SYSTEM, ...system },
    live,
  });
  const holder = { body };
  await fakeApi(page, holder);
  for (const [glob, handler] of Object.entries(routes)) await page.route(glob, handler);
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    answer ? d.accept() : d.dismiss();
  });
  await page.goto(stack.base + "/#" + tab);
  await page.waitForFunction(
    (t) => window.__brasolo?.Status() != null && document.body.dataset.tab === t && __brasolo.TabReady(t),
    tab
  );
  return { page, holder, dialogs };
}

export const cellOf = (page, label) =>
  page
    .locator("table.kv tr", { has: page.locator("th", { hasText: label }) })
    .locator("td")
    .first();

// A page of `stack` whose /api/status and /api/action answer from `body` (fixtures.mjs).
// `at` fixes the browser's date for the whole context, timers still running;
// `clock` puts in the test's own clock, so that a test can stop time (pauseAt);
// `width` and `height` size the page (1440 × 900 by default).
export async function statusPage(stack, body, opts = {}) {
  const page = await stack.context.newPage();
  await page.setViewportSize({ width: opts.width || 1440, height: opts.height || 900 });
  const holder = { body };
  await fakeApi(page, holder);
  if (opts.at) await page.clock.setFixedTime(opts.at);
  if (opts.clock) await page.clock.install();
  await page.goto(stack.base + (opts.path || "/"));
  await page.waitForFunction(() => window.__brasolo?.Status() != null);
  return { page, holder };
}

// Stops the page's fake clock a moment ahead of where it is (`ahead` ms at least).
// The page's time runs on while the call travels, so on a slow machine the target
// may have passed by the time it arrives: then it aims further ahead.
export async function pauseSoon(page, ahead = 500) {
  for (; ; ahead *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (err) {
      if (!/past/.test(String(err)) || ahead > 60000) throw err;
    }
  }
}

// Works the zone checklist dialog that is open: each step is "All" or "None" (its
// buttons), "tick:<zone>", "Copy"/"Apply"/"Cancel" (pressed even when turned off,
// which does nothing), or "key:<key>" (pressed where the focus is). Resolves once the
// steps are done.
export async function pickZones(page, steps) {
  const dlg = page.locator("dialog.pickzones[open]");
  await dlg.waitFor({ timeout: 5000 });
  for (const step of steps) {
    if (step.startsWith("key:")) await page.keyboard.press(step.slice(4));
    else if (step.startsWith("tick:"))
      await dlg.locator("label", { has: page.locator(`span:text-is("${step.slice(5)}")`) }).click();
    else await dlg.locator(`button:text-is("${step}")`).click({ force: true });
  }
}

// The zones the open checklist offers, in order.
export const pickList = (page) =>
  page.$$eval("dialog.pickzones[open] .picklist span", (s) => s.map((x) => x.textContent));
