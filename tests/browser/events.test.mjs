// Live updates between pages: a change made on one page shows on another within a
// second without either polling, and a page shown again (a phone woken from sleep)
// reconnects and is sent the current state at once.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openPage, postedAction, setHidden, startStack } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 4, seed: 3 })));
after(async () => stack && (await stack.stop()));

const card = (name) => `#zonegrid .card[data-zone="${name}"]`;

// Counts the page's requests to `path` (with their query) from now on.
function watchRequests(page, path) {
  const seen = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === path) seen.push(u.search);
  });
  return seen;
}

// Waits until the page's stream has delivered a status.
const streaming = (page) => page.waitForFunction(() => window.__brasolo.Live());

describe("live updates between two pages", () => {
  let a, b;
  before(async () => {
    a = await openPage(stack);
    b = await openPage(stack);
    await Promise.all([streaming(a), streaming(b)]);
  });
  after(async () => {
    if (a) await a.close();
    if (b) await b.close();
  });

  it("a target changed on one page shows on the other within a second, without polling", async () => {
    const zone = await a.$eval("#zonegrid .card", (c) => c.dataset.zone);
    const before = await b.textContent(`${card(zone)} .card-set`);
    const polledA = watchRequests(a, "/api/status");
    const polledB = watchRequests(b, "/api/status");

    await a.hover(card(zone));
    await postedAction(a, () => a.click(`${card(zone)} [data-quick="up"]`));
    const changedOnA = await a.textContent(`${card(zone)} .card-set`);
    assert.notEqual(changedOnA, before);
    const t0 = Date.now();
    await b.waitForFunction(
      ([sel, want]) => document.querySelector(sel)?.textContent === want,
      [`${card(zone)} .card-set`, changedOnA],
      { timeout: 1000 }
    );
    assert.ok(Date.now() - t0 < 1000);
    assert.deepEqual(polledB, [], "the other page asked nothing");
    assert.deepEqual(polledA, [], "the changing page was pushed its change too");
  });

  it("a page shown again reconnects and shows the current state within a second", async () => {
    const streams = watchRequests(b, "/api/events");
    await setHidden(b, true);
    // Changed while the page sleeps.
    const zone = await a.$eval("#zonegrid .card", (c) => c.dataset.zone);
    await a.hover(card(zone));
    await postedAction(a, () => a.click(`${card(zone)} [data-quick="down"]`));
    const want = await a.textContent(`${card(zone)} .card-set`);
    assert.notEqual(await b.textContent(`${card(zone)} .card-set`), want, "a hidden page holds no stream");

    await setHidden(b, false);
    await b.waitForFunction(
      ([sel, w]) => document.querySelector(sel)?.textContent === w,
      [`${card(zone)} .card-set`, want],
      { timeout: 1000 }
    );
    assert.equal(streams.length, 1, "one new stream");
  });
});

describe("a stream that does not deliver", () => {
  it("leaves the page polling every 15 seconds", async () => {
    const page = await stack.context.newPage();
    try {
      await page.clock.install();
      // As a buffering proxy would: the request goes out, the events never come.
      await page.route("**/api/events", () => {});
      const polled = watchRequests(page, "/api/status");
      await page.goto(stack.base + "/");
      await page.waitForFunction(() => window.__brasolo?.Status() != null);
      const loadsAtStart = polled.length;
      const next = page.waitForRequest((r) => r.url().includes("/api/status"), { timeout: 8000 });
      await page.clock.runFor(16000);
      await next;
      assert.equal(await page.evaluate(() => window.__brasolo.Live()), false);
      assert.ok(polled.length > loadsAtStart, "a status load 15 seconds on");
    } finally {
      await page.close();
    }
  });
});
