// After an action the page draws the status collected after it once: the one the
// event stream pushes, or, without a stream or when the push is late, a load of its
// own; never the same collection twice, and the hub is asked for one collection.
// The dashboard here collects only when asked (an action, a forced load), so every
// draw counted is one of those.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { pauseSoon } from "./fixtures.mjs";
import { startStack } from "./harness.mjs";

let stack;
before(async () => {
  stack = await startStack({
    zones: 2,
    seed: 5,
    config: { statusRefreshMs: 3600000, historyPollMs: 3600000, statusCacheMs: 3600000 },
  });
  // The pages' clock (one for all pages of the browser context), so that a page's
  // wait for a push is held, or run out at once.
  await stack.context.clock.install();
});
after(async () => stack && (await stack.stop()));

const PUSH_WAIT_MS = 5000; // state.js: how long the page waits for the pushed status
const card = "#zonegrid .card:first-child";

// A page once its first status is drawn and, unless `refuseStream`, its stream
// delivers, with the clock stopped: its timers run only when a test runs the clock.
// From then on `draws()` lists the serverTime of every status it draws, counted by
// a drawer added to the page's own list, and `loads` the query of every status
// request.
async function actingPage({ refuseStream = false } = {}) {
  const page = await stack.context.newPage();
  if (refuseStream)
    await page.route("**/api/events", (route) =>
      route.fulfill({ status: 503, json: { error: "too many live pages open" } })
    );
  await page.goto(stack.base + "/");
  await page.waitForFunction(
    (live) => window.__brasolo?.Status() != null && __brasolo.Live() === live,
    !refuseStream
  );
  // Once the first load is over (the next is answered from the cache), only what
  // follows is counted.
  await page.evaluate(() => __brasolo.LoadStatus(false));
  await page.evaluate(async () => {
    const state = await import(document.querySelector('link[rel="modulepreload"][href$="/state.js"]').href);
    window.drawn = [];
    state.OnStatus(() => window.drawn.push(state.Status().serverTime));
  });
  const loads = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/api/status") loads.push(u.search);
  });
  await stack.sim({ SIM_CLEAR: 0 });
  await pauseSoon(page);
  return { page, loads, draws: () => page.evaluate(() => window.drawn.slice()) };
}

// The first zone's standby as the page shows it.
const standby = (page) =>
  page.evaluate(() => {
    const name = document.querySelector("#zonegrid .card").dataset.zone;
    return __brasolo.Status().live.devices.find((d) => d.ZONE_NAME === name).STANDBY;
  });

// Toggles the first zone's standby from its card; resolves with the state asked for
// once the POST has been answered.
async function toggle(page) {
  const want = !(await standby(page));
  await page.hover(card);
  await Promise.all([
    page.waitForResponse((r) => r.url().endsWith("/api/action") && r.ok()),
    page.click(`${card} [data-quick="standby"]`),
  ]);
  return want;
}

const collections = async () =>
  (await stack.sim({ SIM_LOG: 0 })).commands.filter((c) => c.includes("GET_LIVE_DATA")).length;

// The answer to the next action is held back until the page has drawn a status
// pushed after the action.
const answerAfterPush = (page) =>
  page.route("**/api/action", async (route) => {
    const answer = await route.fetch();
    await page.waitForFunction(() => window.drawn.length > 0, null, { timeout: 5000, polling: 50 });
    await route.fulfill({ response: answer });
  });

describe("after an action, the status collected after it is drawn once", () => {
  const cases = [
    { name: "with the stream working: pushed, and nothing loaded", loads: [] },
    {
      name: "with the push ahead of the action's answer: pushed, and checked by a load the cache answers",
      prepare: answerAfterPush,
      loads: [""],
    },
    { name: "with the stream refused: its forced load", refuseStream: true, loads: ["?force=1"] },
    {
      // The collection after the action waits this long for the zones; the page's
      // forced load joins it, so the push and the load bring the same collection.
      name: "with the push late: a forced load, and the push of the same collection not drawn again",
      prepare: () => stack.sim({ SIM_FAULTS: { delayMs: 4000, only: "GET_LIVE_DATA" } }),
      late: true,
      loads: ["?force=1"],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { page, loads, draws } = await actingPage(c);
      try {
        if (c.prepare) await c.prepare(page);
        const want = await toggle(page);
        if (c.late) await page.clock.runFor(PUSH_WAIT_MS);
        await page.waitForFunction(() => __brasolo.Changing() === 0, null, { timeout: 10000, polling: 50 });
        // Past any wait for a push, and a moment for a load or a push that would follow.
        await page.clock.runFor(PUSH_WAIT_MS + 1000);
        await page.waitForTimeout(500);
        const drawn = await draws();
        assert.equal(drawn.length, 1, `drawn: ${drawn}`);
        assert.deepEqual(loads, c.loads, "status requests");
        assert.equal(await collections(), 1, "collections asked of the hub");
        assert.equal(await standby(page), want);
      } finally {
        await stack.sim({ SIM_FAULTS: {} });
        await page.close();
      }
    });
  }
});
