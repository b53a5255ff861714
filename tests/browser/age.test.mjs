// How old the data on screen is: the age text in the header and on the Zones tab,
// kept current by the page's own timer (stopped while hidden), and the stale mark
// on the zone cards and the zone view once the last good status is older than two
// refresh periods, gone with the next fresh status. Runs on a page clock the test
// moves, against a made-up hub whose status keeps one collection time until told.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fakeApi, statusBody, zone } from "./fixtures.mjs";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { setHidden, startStack } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 1 })));
after(async () => stack && (await stack.stop()));

// Screenshots go here when BRASOLO_SHOTS names a folder (for looking at).
const SHOTS = process.env.BRASOLO_SHOTS;
async function shot(page, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name + ".png") });
}

// Local times in the browser's zone (the machine's, as node's).
const COLLECTED = new Date(2024, 10, 3, 14, 3, 12);
const SECOND = 1000;
const MINUTE = 60 * SECOND;

// Waits in real time (the page's own timers are fake) until `fn` holds in the page.
async function until(page, fn, arg, what) {
  for (let i = 0; !(await page.evaluate(fn, arg)); i++) {
    assert.ok(i < 80, "never: " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const shown = (page) =>
  page.evaluate(() => ({
    header: document.querySelector("#hdrage").textContent,
    zones: document.querySelector("#zoneage").textContent,
    staleCards: document.querySelectorAll("#zonegrid .card.stale").length,
    marks: [...document.querySelectorAll("#zonegrid .stalemark")].map((m) => m.textContent),
    zoneView: document.querySelector("#zonedetail .zonenow").classList.contains("stale"),
    zoneMark: document.querySelector("#zonedetail .zonenow .stalemark")?.textContent ?? null,
  }));

// A page whose clock starts `lag` after the collection time of the status served.
async function agePage(lag, size = { width: 1280, height: 800 }) {
  const page = await stack.context.newPage();
  await page.setViewportSize(size);
  // Held at `lag` while the page loads.
  await page.clock.install({ time: new Date(COLLECTED.getTime() + lag - 1000) });
  await page.clock.pauseAt(new Date(COLLECTED.getTime() + lag));
  const body = statusBody([zone("Den"), zone("Hall")]);
  body.serverTime = COLLECTED.getTime();
  body.fetchedAt = COLLECTED.toISOString();
  const holder = { body };
  await fakeApi(page, holder);
  await page.goto(stack.base + "/");
  await until(page, () => window.__brasolo?.Status() != null, null, "loaded");
  // The zone view in front; the cards are drawn all the same.
  await page.evaluate(() => __brasolo.SelectZone("Den"));
  await page.evaluate(() => __brasolo.SwitchTab("zone"));
  return { page, holder };
}

const NOTE = "stale — Readings not updated since 14:03:12";

describe("age of the data", () => {
  // The page clock moved on from the collection time (first step from the load).
  const cases = [
    { at: 0, text: "updated 14:03:12", stale: false },
    { at: 29 * SECOND, text: "updated 14:03:12", stale: false },
    { at: 31 * SECOND, text: "updated 14:03:12", stale: true },
    { at: 61 * SECOND, text: "1 min ago", stale: true },
    { at: 2 * MINUTE + 5 * SECOND, text: "2 min ago", stale: true },
    { at: 75 * MINUTE, text: "1 h ago", stale: true },
    { at: 50 * 60 * MINUTE, text: "2 d ago", stale: true },
  ];
  it("keeps its text current and marks stale readings, until fresh data comes", async () => {
    const { page, holder } = await agePage(0);
    try {
      let now = 0;
      for (const c of cases) {
        if (c.at > now) await page.clock.runFor(c.at - now);
        now = Math.max(now, c.at);
        await until(page, (t) => document.querySelector("#hdrage").textContent === t, c.text, c.text);
        const s = await shown(page);
        assert.deepEqual(s, {
          header: c.text,
          zones: c.text,
          staleCards: c.stale ? 2 : 0,
          marks: c.stale ? [NOTE, NOTE] : [],
          zoneView: c.stale,
          zoneMark: c.stale ? NOTE : null,
        });
        if (c.at === 31 * SECOND) {
          await shot(page, "age-stale-zone-1280");
          await page.evaluate(() => __brasolo.SwitchTab("overview"));
          await shot(page, "age-stale-cards-1280");
          await page.evaluate(() => __brasolo.SwitchTab("zone"));
        }
      }
      // A fresh status clears every mark at once.
      const fresh = await page.evaluate(() => Date.now());
      holder.body = { ...holder.body, serverTime: fresh, fetchedAt: new Date(fresh).toISOString() };
      await page.evaluate(() => __brasolo.LoadStatus(false));
      const s = await shown(page);
      assert.equal(s.staleCards, 0);
      assert.equal(s.zoneView, false);
      assert.match(s.header, /^updated \d\d:\d\d:\d\d$/);
    } finally {
      await page.close();
    }
  });

  it("a hidden page lets its text rest, and brings it up to date when shown", async () => {
    const { page } = await agePage(10 * SECOND, { width: 390, height: 844 });
    try {
      await shot(page, "age-fresh-390");
      await setHidden(page, true);
      await page.clock.runFor(3 * MINUTE);
      const hidden = await shown(page);
      assert.equal(hidden.header, "updated 14:03:12");
      assert.equal(hidden.staleCards, 0);
      await setHidden(page, false);
      await until(page, () => document.querySelector("#hdrage").textContent === "3 min ago", null, "shown");
      assert.equal((await shown(page)).staleCards, 2);
      await shot(page, "age-stale-390");
    } finally {
      await page.close();
    }
  });
});
