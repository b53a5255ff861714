// A hub that stops answering: one error toast per outage, then a calm banner at
// the top that says since when, and what the page still shows, until the hub
// answers again. Runs on a fake clock, so that many polls pass quickly.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fakeApi, pauseSoon, statusBody, zone } from "./fixtures.mjs";
import { launchChromium } from "../../tools/assets/chromium.mjs";
import { screenshot, startStack } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 1 })));
after(async () => stack && (await stack.stop()));

const POLL_MS = 15000;
const FAIL = { status: 500, body: '{"error":"no hub found yet"}' };
// Local times in the browser's zone (the machine's, as node's).
const START = new Date(2024, 10, 3, 14, 2, 5);
const REPORTED = new Date(2024, 10, 3, 14, 1, 40);

// Waits in real time (the page's own timers are fake) until `fn` holds in the page.
async function until(page, fn, what) {
  for (let i = 0; !(await page.evaluate(fn)); i++) {
    assert.ok(i < 80, "never: " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const banner = (page) => page.evaluate(() => document.querySelector("#outage").textContent);

describe("hub outage", () => {
  const cases = [
    {
      name: "after a good status",
      firstLoad: "answers",
      banner: "Hub not answering since 14:02 — showing what it reported at 14:01",
    },
    {
      name: "after a status from the day before",
      firstLoad: "answers",
      reported: new Date(2024, 10, 2, 23, 58),
      banner: "Hub not answering since 14:02 — showing what it reported at Nov 2, 23:58",
    },
    {
      name: "before any status",
      firstLoad: "fails",
      banner: "Hub not answering since 14:02",
      sub: "The hub has not answered since the dashboard started, so there is nothing to show yet.",
    },
  ];
  for (const c of cases) {
    it(c.name + ": one toast, then a banner until the hub answers", async () => {
      const own = await launchChromium();
      const page = await own.context.newPage();
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.clock.install({ time: START });
      const holder = { body: statusBody([zone("Den")]) };
      holder.body.fetchedAt = (c.reported || REPORTED).toISOString();
      if (c.firstLoad === "fails") holder.fail = FAIL;
      await fakeApi(page, holder);
      let loads = 0;
      page.on("requestfinished", (r) => r.url().includes("/api/status") && loads++);
      // Every error toast shown, in order.
      await page.addInitScript(() => {
        window.__errToasts = [];
        addEventListener("DOMContentLoaded", () => {
          const el = document.querySelector("#toast");
          new MutationObserver(() => {
            if (el.className === "toast show err")
              window.__errToasts.push([
                el.firstChild.textContent,
                el.querySelector(".toast-more p")?.textContent,
              ]);
          }).observe(el, { attributes: true });
        });
      });
      const poll = async () => {
        const before = loads;
        await page.clock.runFor(POLL_MS);
        for (let i = 0; loads === before; i++) {
          assert.ok(i < 80, "no status poll");
          await new Promise((r) => setTimeout(r, 50));
        }
        await new Promise((r) => setTimeout(r, 150)); // its drawing
      };
      try {
        await page.goto(stack.base + "/");
        await until(
          page,
          () => document.querySelector("#statusline").textContent !== "connecting…",
          "loaded"
        );
        await pauseSoon(page);
        if (c.firstLoad === "answers") {
          assert.equal(await banner(page), "");
          holder.fail = FAIL;
          await poll();
        }
        await until(page, () => document.querySelector("#outage").textContent !== "", "banner");
        assert.equal(await banner(page), c.banner);
        assert.equal(await page.getAttribute("#outage", "role"), "status");
        assert.equal(await page.textContent("#statusline"), "Hub unreachable");
        assert.equal(
          await page.textContent("#herosub"),
          c.sub || "The hub is not answering, so nothing can be changed until it does."
        );

        for (let i = 0; i < 4; i++) await poll();
        assert.deepEqual(await page.evaluate(() => window.__errToasts), [
          ["Can't reach the heating hub.", "no hub found yet"],
        ]);
        assert.equal(await page.getAttribute("#toast", "class"), "toast");
        assert.equal(await banner(page), c.banner);

        holder.fail = null;
        await poll();
        assert.equal(await banner(page), "");
        assert.equal(await page.isVisible("#outage .outage-msg"), false);
        assert.equal(await page.textContent("#zonegrid .card .card-name"), "Den");

        // A new outage is told once again.
        holder.fail = FAIL;
        await poll();
        await poll();
        assert.equal((await page.evaluate(() => window.__errToasts)).length, 2);
        assert.match(await banner(page), /^Hub not answering since 14:0[34] — showing what it reported at /);
      } finally {
        await own.close();
      }
    });
  }
});

// A page opened while the dashboard's collections fail is shown the last status
// the dashboard did collect, from the stream or from its polled answer, on the page's
// own clock some minutes later than the hub stopped answering.
describe("a page opened during an outage", () => {
  const LATER_MS = 7 * 60000;
  const hhmm = (t) => {
    const d = new Date(t);
    return String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
  };
  const cases = [
    {
      name: "from the event stream",
      // The page's own status loads get only the error: the stream must bring the rest.
      route: (page) =>
        page.route("**/api/status*", (r) =>
          r.fulfill({ status: 500, contentType: "application/json", body: '{"error":"hub unreachable"}' })
        ),
    },
    {
      name: "from the polled status",
      route: (page) =>
        page.route("**/api/events", (r) =>
          r.fulfill({ status: 503, json: { error: "too many live pages open" } })
        ),
    },
  ];
  for (const c of cases) {
    it(c.name + ": the last zone cards, marked stale, and since when", async () => {
      const good = await (await fetch(stack.base + "/api/status?force=1")).json();
      const den = good.live.devices[0];
      await stack.sim({ SIM_FAULTS: { drop: true } });
      const page = await stack.context.newPage();
      try {
        const failed = await fetch(stack.base + "/api/status?force=1");
        assert.equal(failed.status, 500);
        const state = await failed.json();
        assert.equal(typeof state.error, "string");
        assert.equal(state.lastStatus.fetchedAt, good.fetchedAt);
        assert.ok(state.failingSince >= good.serverTime, "failing since before the last good status");
        // A second failure does not move when the outage began.
        const again = await (await fetch(stack.base + "/api/status?force=1")).json();
        assert.equal(again.failingSince, state.failingSince);

        await page.setViewportSize({ width: 390, height: 844 });
        await page.clock.install({ time: new Date(Date.now() + LATER_MS) });
        await page.clock.resume();
        await page.addInitScript(() => {
          window.__errToasts = 0;
          addEventListener("DOMContentLoaded", () => {
            const el = document.querySelector("#toast");
            new MutationObserver(() => el.className === "toast show err" && window.__errToasts++).observe(
              el,
              {
                attributes: true,
              }
            );
          });
        });
        await c.route(page);
        await page.goto(stack.base + "/");
        // The page's own load may fail first, without the last status.
        await until(page, () => document.querySelector("#outage").textContent.includes("showing"), "banner");
        // Once the page's clock has passed midnight, the times name their day too.
        const pageDay = new Date(await page.evaluate(() => Date.now())).toDateString();
        const when = async (t) =>
          new Date(t).toDateString() === pageDay
            ? hhmm(t)
            : (await page.evaluate(
                (t) => new Date(t).toLocaleDateString(undefined, { day: "numeric", month: "short" }),
                t
              )) +
              ", " +
              hhmm(t);
        assert.equal(
          await banner(page),
          `Hub not answering since ${await when(state.failingSince)} — showing what it reported at ${await when(good.serverTime)}`
        );
        assert.equal(await page.textContent("#zonegrid .card .card-name"), den.ZONE_NAME);
        assert.equal(await page.textContent("#zonegrid .card .card-temp"), den.ACTUAL_TEMP + "°");
        assert.equal(await page.isVisible("#zonegrid .card .stalemark"), true);
        const h = new Date(Date.now() + LATER_MS).getHours();
        const hour = await page.evaluate(() => new Date().getHours());
        const apart = Math.abs(hour - h);
        assert.ok(Math.min(apart, 24 - apart) <= 1); // 23 and 0 are an hour apart
        assert.equal(
          await page.textContent("#greeting"),
          hour < 12 ? "Good morning" : hour < 18 ? "Good afternoon" : "Good evening"
        );
        assert.match(await page.textContent("#herosub"), /hub is not answering/);
        for (const b of await page.$$("[data-bulk]:not([hidden])")) {
          assert.equal(await b.isDisabled(), true);
          assert.equal(await b.getAttribute("title"), "The hub is not answering");
        }
        // Nor can anything else on the overview that changes the heating be used.
        const controls = "#awayswitch, #homeaway input, #zonegrid .card button.quick";
        assert.ok((await page.$$(controls)).length > 3);
        for (const b of await page.$$(controls))
          assert.equal(await b.isDisabled(), true, await b.evaluate((e) => e.outerHTML.slice(0, 80)));
        await screenshot(page, "outage-opened");
        assert.equal(await page.evaluate(() => window.__errToasts), 1, "one toast for the outage");
      } finally {
        await page.close();
        await stack.sim({ SIM_FAULTS: {} });
      }
    });
  }
});
