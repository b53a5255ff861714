// The History tab: segments, gaps, notes and drop-outs drawn from made-up
// histories and from one prepared in the dashboard's data folder; the events,
// totals and summary; the geometry of short and long ranges; the duration format.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finger, startStack } from "./harness.mjs";

const MIN = 60000;
const HOUR = 60 * MIN;
let stack;
before(async () => (stack = await startStack({ zones: 2 })));
after(async () => stack && (await stack.stop()));

// A page on the History tab whose /api/history answers `make(now)` and whose
// hub is at 10.0.0.5.
async function historyPage(make, { width = 1440, range } = {}) {
  const page = await stack.context.newPage();
  await page.setViewportSize({ width, height: 900 });
  await page.route("**/api/hub", (r) => r.fulfill({ json: { host: "10.0.0.5", port: 4242 } }));
  await page.route("**/api/history*", (r) => {
    const since = Number(new URL(r.request().url()).searchParams.get("since"));
    const reply = make(Date.now(), since);
    return reply.status
      ? r.fulfill(reply)
      : r.fulfill({ json: { pollMs: MIN, heartbeatMs: 10 * MIN, ...reply } });
  });
  await page.goto(stack.base + "/#history");
  await page.waitForFunction(
    () =>
      window.__brasolo?.Status() != null &&
      document.body.dataset.tab === "history" &&
      __brasolo.TabReady("history")
  );
  await page.waitForFunction(() => document.querySelector("#timeline").children.length > 0);
  if (range !== undefined) {
    // The first drawing is marked, so that the wait ends at the range's own.
    await page.$eval("#timeline > *", (el) => (el.dataset.first = "1"));
    await page.click(`[data-range="${range}"]`);
    await page.waitForFunction(() => document.querySelector("#timeline > :not([data-first])") !== null);
  }
  return page;
}

const bars = (page, row) =>
  page.$$eval("#timeline rect.tl-bar", (rs) =>
    rs.map((r) => ({
      state: r.getAttribute("class").replace("tl-bar tl-", ""),
      tip: r.dataset.tip,
      y: Number(r.getAttribute("y")),
    }))
  );
const tableRows = (page, sel) =>
  page.$$eval(sel + " tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));

describe("history view", () => {
  it("a 3-hour hole keeps the old state 10 minutes, then shows it unmonitored", async () => {
    const page = await historyPage((now) => ({
      now,
      snapshots: [
        { t: now - 195 * MIN, hub: true, ntp: "Running", zones: ["Den"] },
        { t: now - 15 * MIN, hub: true, ntp: "Running", zones: ["Den"] },
        { t: now - 5 * MIN, hub: true, ntp: "Running", zones: ["Den"] },
      ],
    }));
    try {
      const hub = (await bars(page)).filter((b) => b.tip.startsWith("Hub (10.0.0.5)"));
      assert.deepEqual(
        hub.map((b) => [b.state, /\(([^()]*)\)$/.exec(b.tip)[1]]),
        [
          ["ok", "10 min"],
          ["none", "2 h 50 min"],
          ["ok", "15 min"],
        ]
      );
      assert.match(hub[2].tip, / → now \(15 min\)$/);
      const events = await tableRows(page, "#histevents");
      assert.deepEqual(
        events.map((e) => e.slice(1)),
        [["Monitoring gap (dashboard not running)", "2 h 50 min"]]
      );
      assert.equal(await page.textContent("#histsummary"), "· 3 snapshots · no drop-outs in this range");
      assert.deepEqual(await page.$$eval(".tl-name", (d) => d.map((x) => x.textContent)), [
        "Hub (10.0.0.5)",
        "NTP time sync",
        "Den",
      ]);
    } finally {
      await page.close();
    }
  });

  it("drop-outs, recoveries, notes and an ongoing outage become events and totals", async () => {
    const page = await historyPage((now) => {
      const s = (ago, f) => ({ t: now - ago * MIN, hub: true, ntp: "Running", zones: ["A", "B <i>"], ...f });
      return {
        now,
        snapshots: [
          s(120),
          s(110, { off: ["A"], ntp: "Stopped" }),
          s(105),
          { t: now - 100 * MIN, hub: null, note: "dashboard started" },
          s(99, { low: ["B <i>"] }),
          s(80, { low: ["B <i>"] }),
          s(61, { low: ["B <i>"] }),
          s(42, { low: ["B <i>"] }),
          s(23, { low: ["B <i>"] }),
          { t: now - 9 * MIN, hub: false },
        ],
      };
    });
    try {
      const events = (await tableRows(page, "#histevents")).map((e) => e.slice(1));
      const sorted = (l) => l.map((e) => e.join(" | ")).sort();
      assert.deepEqual(
        sorted(events),
        sorted([
          ["Hub (10.0.0.5) went offline", "ongoing"],
          ["B <i> low battery", "1 h 30 min"],
          ["Dashboard started", ""],
          ["Monitoring gap (dashboard not running)", "1 min"],
          ["A back online", "5 min offline"],
          ["NTP time sync back running", "5 min stopped"],
          ["A went offline", "5 min"],
          ["NTP time sync stopped", "5 min"],
        ])
      );
      assert.equal(events[0][0], "Hub (10.0.0.5) went offline");
      assert.deepEqual(await tableRows(page, "#histtotals"), [
        ["Hub (10.0.0.5)", "1", "9 min", "9 min"],
        ["NTP time sync", "1", "5 min", "5 min"],
        ["A", "1", "5 min", "5 min"],
        ["B <i>", "1", "1 h 30 min", "1 h 30 min"],
      ]);
      assert.equal(
        await page.textContent("#histsummary"),
        "· 10 snapshots · 4 devices with drop-outs in this range"
      );
      const all = await bars(page);
      const hub = all.filter((b) => b.tip.startsWith("Hub"));
      assert.match(hub[hub.length - 1].tip, /^Hub \(10\.0\.0\.5\) · Offline · .* → now \(9 min\)$/);
      // The note blanks every row for its minute.
      assert.equal(all.filter((b) => b.state === "none" && b.tip.endsWith("(1 min)")).length, 4);
    } finally {
      await page.close();
    }
  });

  const emptyCases = [
    {
      name: "no snapshots",
      reply: (now) => ({ now, snapshots: [] }),
      text: "No history yet. The dashboard records a snapshot every minute while it runs.",
      chip: 0,
    },
    {
      name: "a failed request",
      reply: () => ({ status: 500, json: { error: "disk <gone>" } }),
      text: "disk <gone>",
      chip: 1,
    },
  ];
  for (const c of emptyCases) {
    it(c.name, async () => {
      const page = await historyPage(c.reply);
      try {
        assert.equal(await page.textContent("#timeline"), c.text);
        assert.equal(await page.locator("#timeline .chip.bad").count(), c.chip);
        assert.equal(await tableRows(page, "#histevents").then((r) => r.length), 0);
      } finally {
        await page.close();
      }
    });
  }

  const geometryCases = [
    { range: 6, step: 1, label: /^\d\d:00$|^\D+\s/, fill: true },
    { range: 720, width: 17280, label: /^\D+\s/, scrolledRight: true },
  ];
  for (const c of geometryCases) {
    it(`a ${c.range}-hour range`, async () => {
      const page = await historyPage(
        (now, since) => ({
          now: since ? since + c.range * HOUR : now,
          snapshots: [{ t: now - 800 * HOUR, hub: true, ntp: "Running", zones: [] }],
        }),
        { range: c.range }
      );
      try {
        const g = await page.evaluate(() => {
          const svg = document.querySelector(".tl-svg");
          const area = document.querySelector(".tl-scroll");
          return {
            box: document.querySelector("#timeline").clientWidth,
            width: Number(svg.getAttribute("width")),
            labels: [...svg.querySelectorAll("text.tl-label")].map((t) => t.textContent),
            right: area.scrollLeft + area.clientWidth >= area.scrollWidth - 1,
          };
        });
        if (c.fill) assert.equal(g.width, Math.ceil(Math.max(g.box - 140, 720)));
        if (c.width) assert.equal(g.width, c.width);
        assert.ok(
          g.labels.length >= (c.range === 6 ? 5 : 29) && g.labels.length <= (c.range === 6 ? 7 : 31),
          g.labels.join(",")
        );
        for (const l of g.labels) assert.match(l, c.label);
        assert.equal(g.right, true);
      } finally {
        await page.close();
      }
    });
  }

  it("draws one bar per state change, pans by dragging and shows a bar's text on hover", async () => {
    // One unchanged snapshot every 10 minutes for 31 days.
    const steady = (now) =>
      Array.from({ length: 31 * 144 }, (_, i) => ({
        t: now - (31 * 144 - i) * 10 * MIN,
        hub: true,
        ntp: "Running",
        zones: ["Den"],
      }));
    const page = await historyPage((now) => ({ now, snapshots: steady(now) }), { range: 720 });
    try {
      assert.equal(await page.locator("rect.tl-bar").count(), 3);
      const area = page.locator(".tl-scroll");
      const box = await area.boundingBox();
      const before = await area.evaluate((a) => a.scrollLeft);
      await page.mouse.move(box.x + 300, box.y + 60);
      await page.mouse.down();
      await page.mouse.move(box.x + 500, box.y + 60, { steps: 4 });
      await page.mouse.up();
      assert.equal(await area.evaluate((a) => a.scrollLeft), before - 200);
      await page.mouse.move(box.x + 100, box.y + 46 + 5 + 7 - 22 + 22);
      await page.waitForSelector(".tl-tip:not([hidden])", { timeout: 3000 });
      assert.match(
        await page.textContent(".tl-tip"),
        /^Hub \(10\.0\.0\.5\) · Online · .* → now \(30 d 0 h\)$/
      );
      await page.mouse.move(1, 1);
      assert.equal(await page.isHidden(".tl-tip"), true);
    } finally {
      await page.close();
    }
  });

  it("draws the range picked last, even when an earlier answer comes later", async () => {
    const page = await stack.context.newPage();
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.route("**/api/hub", (r) => r.fulfill({ json: { host: "10.0.0.5", port: 4242 } }));
    let calls = 0;
    await page.route("**/api/history*", async (r) => {
      const n = ++calls; // 1: the 24-hour range on entry, held back; 2: the 6-hour range
      const now = Date.now();
      const snapshots = Array.from({ length: n }, (_, i) => ({
        t: now - (i + 1) * MIN,
        hub: true,
        ntp: "Running",
        zones: [],
      }));
      if (n === 1) await new Promise((done) => setTimeout(done, 1000));
      await r.fulfill({ json: { pollMs: MIN, heartbeatMs: 10 * MIN, now, snapshots } });
    });
    try {
      await page.goto(stack.base + "/#history");
      await page.waitForFunction(
        () =>
          window.__brasolo?.Status() != null &&
          document.body.dataset.tab === "history" &&
          __brasolo.TabReady("history")
      );
      await page.click('[data-range="6"]');
      await page.waitForFunction(() => document.querySelector("#histsummary").textContent !== "");
      await page.waitForTimeout(1500); // the held-back answer has come by now
      assert.equal(calls, 2);
      assert.equal(await page.textContent("#histsummary"), "· 2 snapshots · no drop-outs in this range");
    } finally {
      await page.close();
    }
  });

  it("a reload asks only from the last snapshot it has and draws what a full load draws", async () => {
    // A server's history: an answer holds the snapshots from the one in force at
    // `since` on, so a reload's first snapshot is one the page already has.
    const t0 = Date.now();
    const end = t0 + 2 * MIN;
    const snap = (t, hub, off) => ({ t, hub, ntp: "Running", off, zones: ["Den", "Hall"] });
    const snaps = [
      snap(t0 - 80 * HOUR, true), // in force when the 3-day range starts
      snap(t0 - 50 * HOUR, true, ["Hall"]),
      snap(t0 - 49 * HOUR, true),
      snap(t0 - 2 * HOUR, false),
      snap(t0 - HOUR, true),
    ];
    const asked = [];
    const serve = (_, since) => {
      asked.push(since);
      const i = snaps.findIndex((s) => s.t >= since);
      return { now: end, snapshots: i < 0 ? snaps.slice(-1) : snaps.slice(Math.max(0, i - 1)) };
    };
    const seen = async (page) => ({
      summary: await page.textContent("#histsummary"),
      events: await tableRows(page, "#histevents"),
      totals: await tableRows(page, "#histtotals"),
      bars: (await bars(page)).map((b) => [b.state, b.y]),
    });
    const page = await historyPage(serve, { range: 72 });
    const full = [];
    try {
      snaps.push(snap(t0 + MIN, true, ["Den"]), snap(t0 + 90000, true));
      const before = asked.length;
      await page.$eval("#timeline > *", (el) => (el.dataset.first = "1"));
      await page.click("#histrefresh");
      await page.waitForFunction(() => document.querySelector("#timeline > :not([data-first])") !== null);
      assert.equal(asked[before], t0 - HOUR);
      assert.equal(await page.getAttribute("#ranges .active", "data-range"), "72");
      const reloaded = await seen(page);
      full.push(await historyPage(serve, { range: 72 }));
      assert.deepEqual(reloaded, await seen(full[0]));
      assert.match(reloaded.summary, /· 7 snapshots ·/);
    } finally {
      await page.close();
      for (const p of full) await p.close();
    }
  });

  it("formats durations", async () => {
    const page = await historyPage((now) => ({ now, snapshots: [] }));
    try {
      const cases = [
        [20e3, "<1 min"],
        [35 * MIN, "35 min"],
        [59 * MIN + 40e3, "1 h "],
        [125 * MIN, "2 h 5 min"],
        [50 * HOUR, "2 d 2 h"],
        [47 * HOUR + 59 * MIN, "47 h 59 min"],
      ];
      assert.deepEqual(
        await page.evaluate((cs) => cs.map(([ms]) => __brasolo.FmtDur(ms)), cases),
        cases.map((c) => c[1])
      );
    } finally {
      await page.close();
    }
  });
});

describe("history from a prepared data folder", () => {
  let own;
  before(async () => {
    const now = Date.now();
    const line = (ago, f = {}) =>
      JSON.stringify({ t: now - ago, hub: true, ntp: "Running", zones: ["Old room"], ...f });
    const lines = [
      line(5 * HOUR),
      line(5 * HOUR - 10 * MIN),
      line(5 * HOUR - 10 * MIN - 3 * HOUR, { off: ["Old room"] }),
    ];
    own = await startStack({ zones: 1, files: { "history.jsonl": lines.join("\n") + "\n" } });
  });
  after(async () => own && (await own.stop()));

  it("shows the hole of the prepared history and the drop-out in it", async () => {
    const page = await own.context.newPage();
    try {
      await page.goto(own.base + "/#history");
      await page.waitForFunction(() => document.querySelectorAll("#histevents tbody tr").length > 0, null, {
        timeout: 10000,
      });
      const events = (await tableRows(page, "#histevents")).map((e) => e.slice(1).join(" | "));
      assert.ok(events.includes("Monitoring gap (dashboard not running) | 2 h 50 min"), events.join("\n"));
      assert.ok(
        events.some((e) => e.startsWith("Old room went offline")),
        events.join("\n")
      );
      const names = await page.$$eval(".tl-name", (d) => d.map((x) => x.textContent));
      assert.deepEqual(names.slice(0, 3), ["Hub (127.0.0.1)", "NTP time sync", "Old room"]);
    } finally {
      await page.close();
    }
  });
});

describe("timeline by touch", () => {
  // Den online for a day but for an hour, three to two hours ago (within the part
  // a phone shows first, the newest).
  const day = (now) =>
    Array.from({ length: 145 }, (_, i) => {
      const ago = (144 - i) * 10 * MIN;
      const off = ago <= 3 * HOUR && ago > 2 * HOUR;
      return { t: now - ago, hub: true, ntp: "Running", zones: ["Den"], ...(off ? { off: ["Den"] } : {}) };
    });
  // Where a finger goes down and lifts: on the middle of a bar of Den's whose text
  // matches, or on the hour labels (`axis`: that far from the right); `moved`: how far
  // the timeline moved through time.
  const cases = [
    {
      name: "a tap on a bar reads it out",
      from: /^Den · Offline/,
      tip: /^Den · Offline · .*\(1 h \)$/,
      moved: 0,
    },
    {
      name: "a finger drawn across the bars reads out the one it stops on",
      from: /^Den · Offline/,
      to: /^Den · Online · .* → now/,
      tip: /^Den · Online · .* → now \(2 h \)$/,
      moved: 0,
    },
    { name: "a finger drawn along the hour labels moves through time", axis: [140, 40], moved: 100 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const page = await historyPage((now) => ({ now, snapshots: day(now) }), { width: 390 });
      try {
        const barAt = (re) =>
          page.evaluate((src) => {
            const rx = new RegExp(src);
            const bar = [...document.querySelectorAll("rect.tl-bar")].find((b) => rx.test(b.dataset.tip));
            const r = bar.getBoundingClientRect();
            return { x: r.left + Math.min(r.width / 2, 60), y: r.top + r.height / 2 };
          }, re.source);
        const area = page.locator(".tl-scroll");
        await area.evaluate((a) => a.scrollIntoView({ block: "center" }));
        const box = await area.boundingBox();
        const axisAt = (fromRight) => ({ x: box.x + box.width - fromRight, y: box.y + 12 });
        const from = c.axis ? axisAt(c.axis[0]) : await barAt(c.from);
        const to = c.axis ? axisAt(c.axis[1]) : c.to ? await barAt(c.to) : from;
        const before = await area.evaluate((a) => a.scrollLeft);
        await (await finger(page)).drag(from, to);
        assert.equal(before - (await area.evaluate((a) => a.scrollLeft)), c.moved);
        if (c.tip) {
          const tip = await page.$eval(".tl-tip", (t) => (t.hidden ? null : t.textContent));
          assert.match(tip ?? "(hidden)", c.tip);
        }
      } finally {
        await page.close();
      }
    });
  }
});
