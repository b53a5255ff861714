// The zone chart's long ranges against the real server and a temps.db seeded with
// 400 days of the simulated zones: the range buttons and what they ask for, the
// band and lines drawn, the read-out, the CSV link, an empty range, a server
// without the history, and the phone width.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openPage, startStack } from "./harness.mjs";

const DAY = 86400000;
const RANGES = [
  { label: "7 days", id: "7d", span: 7 * DAY },
  { label: "30 days", id: "30d", span: 30 * DAY },
  { label: "1 year", id: "1y", span: 365 * DAY },
];
// The long chart's geometry (longchart.js): margins and the lowest temperature y.
const G = { left: 34, right: 10, top: 10, tempBottom: 132 };
// Screenshots go here when BRASOLO_SHOTS names a folder (not part of the suite's
// results: they are for looking at).
const SHOTS = process.env.BRASOLO_SHOTS;

let stack;
before(async () => {
  stack = await startStack({ zones: 3, tempsDays: 400 });
});
after(async () => stack && (await stack.stop()));

// A page on the Zones tab once it knows the server keeps the history.
async function zonePage({ width = 1280, height = 800, routes = {} } = {}) {
  const page = await stack.context.newPage();
  await page.setViewportSize({ width, height });
  for (const [glob, handler] of Object.entries(routes)) await page.route(glob, handler);
  await page.goto(stack.base + "/#zone");
  await page.waitForFunction(
    () => document.body.dataset.tab === "zone" && document.querySelector("#zonedetail .chartbox")
  );
  return page;
}

const isChartRequest = (r) => r.url().includes("/api/temps?") && !/[?&]points=1(&|$)/.test(r.url());

// Clicks a range button; the request it made and the JSON it got.
async function pickRange(page, label) {
  const [resp] = await Promise.all([
    page.waitForResponse((r) => isChartRequest(r.request()), { timeout: 8000 }),
    page.getByRole("button", { name: label, exact: true }).click(),
  ]);
  await page.waitForSelector("#zonedetail svg.longchart, #zonedetail .chart-empty:not(.chart-loading)");
  return { url: new URL(resp.url()), body: resp.status() === 200 ? await resp.json() : null };
}

describe("range buttons", () => {
  it("ask for each range over its span, at the chart's width, and go back to the 24-hour buffer", async () => {
    const page = await zonePage();
    await page.waitForSelector("#zonedetail .ranges:not([hidden])");
    const zone = await page.$eval("#zonedetail", (b) => b.dataset.zone);
    const width = await page.$eval("#zonedetail .chartbox", (b) => b.clientWidth - 28);
    for (const r of RANGES) {
      const before = Date.now();
      const { url } = await pickRange(page, r.label);
      const q = Object.fromEntries(url.searchParams);
      assert.equal(q.zone, zone);
      assert.equal(Number(q.to) - Number(q.from), r.span, r.label);
      assert.ok(Math.abs(Number(q.to) - before) < 10000, `${r.label}: to is now`);
      assert.equal(Number(q.points), Math.min(500, width));
      assert.equal(q.format, undefined);
      const pressed = await page.$$eval("#zonedetail [data-range]", (bs) =>
        bs.filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.textContent)
      );
      assert.deepEqual(pressed, [r.label]);
    }
    const asked = [];
    page.on("request", (r) => isChartRequest(r) && asked.push(r.url()));
    await page.getByRole("button", { name: "24 h", exact: true }).click();
    await page.waitForSelector("#zonedetail svg.chart:not(.longchart)");
    assert.deepEqual(asked, []);
    assert.equal(await page.isHidden("#zonedetail .csvlink"), true);
    await page.close();
  });

  it("are reached with the keyboard and keep the focus through a status refresh", async () => {
    const page = await zonePage();
    await page.waitForSelector("#zonedetail .ranges:not([hidden])");
    await page.focus("#zc-range-24h");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "zc-range-7d");
    await Promise.all([
      page.waitForResponse((r) => isChartRequest(r.request())),
      page.keyboard.press("Enter"),
    ]);
    await page.waitForSelector("#zonedetail svg.longchart");
    await page.evaluate(() => __brasolo.LoadStatus(true));
    assert.equal(await page.evaluate(() => document.activeElement.id), "zc-range-7d");
    const outline = await page.$eval("#zc-range-7d", (b) => getComputedStyle(b).outlineStyle);
    assert.equal(outline, "solid");
    await page.close();
  });
});

// The vertices of an SVG path, as [x, y] pairs.
const vertices = (d) =>
  Array.from(d.matchAll(/[ML]\s*([\d.]+)\s+([\d.]+)/g), (m) => [Number(m[1]), Number(m[2])]);

describe("long chart", () => {
  it("draws the mean line inside the lowest-to-highest band, the target steps and the heating", async () => {
    const page = await zonePage();
    await page.waitForSelector("#zonedetail .ranges:not([hidden])");
    const { body } = await pickRange(page, "7 days");
    assert.equal(body.raw, false);
    const got = await page.$eval("#zonedetail svg.longchart", (svg) => ({
      line: svg.querySelector(".line").getAttribute("d"),
      band: svg.querySelector(".band").getAttribute("d"),
      target: svg.querySelector(".target").getAttribute("d"),
      heat: Array.from(svg.querySelectorAll(".heat rect"), (r) => Number(r.getAttribute("height"))),
      lo: Number(svg.dataset.lo),
      hi: Number(svg.dataset.hi),
    }));
    const temps = body.temp.filter((v) => v !== null);
    const line = vertices(got.line);
    assert.equal(line.length, temps.length);
    const y = (v) => G.top + (1 - (v - got.lo) / (got.hi - got.lo)) * (G.tempBottom - G.top);
    for (const [i, [, py]] of line.entries()) assert.ok(Math.abs(py - y(temps[i])) < 0.06, `point ${i}`);
    // The band goes along the highs and back along the lows.
    const band = vertices(got.band);
    assert.equal(band.length, 2 * temps.length);
    assert.ok(Math.abs(band[0][1] - y(body.max[0])) < 0.06);
    assert.ok(Math.abs(band.at(-1)[1] - y(body.min[0])) < 0.06);
    assert.match(got.target, /^M[\d.]+ [\d.]+ H[\d.]+ V/);
    assert.ok(got.heat.length > 0 && got.heat.every((h) => h > 0 && h <= 10));
    await page.close();
  });

  const readouts = [
    { how: "mouse", at: 0.5 },
    { how: "touch", at: 0.9 },
  ];
  for (const c of readouts) {
    it(`reads out the values under the ${c.how}`, async () => {
      const page = await zonePage();
      await page.waitForSelector("#zonedetail .ranges:not([hidden])");
      const { body } = await pickRange(page, "30 days");
      const k = Math.floor(body.t.length * c.at);
      const mid = body.t[k] + body.stepMs / 2;
      const pos = await page.$eval(
        "#zonedetail svg.longchart",
        (svg, [mid, G]) => {
          const r = svg.getBoundingClientRect();
          const W = Number(svg.dataset.w);
          const vx =
            G.left +
            ((mid - svg.dataset.from) / (svg.dataset.to - svg.dataset.from)) * (W - G.left - G.right);
          return { x: r.left + (vx / W) * r.width, y: r.top + r.height / 2 };
        },
        [mid, G]
      );
      if (c.how === "mouse") await page.mouse.move(pos.x, pos.y);
      else
        await page.$eval(
          "#zonedetail svg.longchart",
          (svg, p) => {
            const at = { clientX: p.x, clientY: p.y, pointerType: "touch", bubbles: true };
            svg.dispatchEvent(new PointerEvent("pointerdown", at));
            svg.dispatchEvent(new PointerEvent("pointerleave", at)); // the finger lifted
          },
          pos
        );
      const tip = await page.$eval("#zonedetail .chart-tip", (t) => (t.hidden ? null : t.textContent));
      assert.ok(tip, "read-out shown");
      const values = tip.split("\n")[1];
      const deg = (v) => v.toFixed(1) + "°";
      assert.equal(
        values,
        `${deg(body.temp[k])} (${deg(body.min[k])} to ${deg(body.max[k])}) · target ${deg(body.target[k])}` +
          ` · heating ${Math.round(body.heating[k] * 100)}% of the time`
      );
      if (c.how === "mouse") {
        await page.mouse.move(2, 2);
        assert.equal(await page.isHidden("#zonedetail .chart-tip"), true);
      }
      await page.close();
    });
  }

  it("links the same range as CSV", async () => {
    const page = await zonePage();
    await page.waitForSelector("#zonedetail .ranges:not([hidden])");
    const { url } = await pickRange(page, "1 year");
    const href = new URL(await page.$eval("#zonedetail .csvlink", (a) => a.href));
    assert.equal(href.pathname, "/api/temps");
    for (const key of ["zone", "from", "to"])
      assert.equal(href.searchParams.get(key), url.searchParams.get(key));
    assert.equal(href.searchParams.get("format"), "csv");
    const res = await fetch(href);
    assert.equal(res.status, 200);
    assert.match(res.headers.get("content-type"), /^text\/csv/);
    assert.ok((await res.text()).split("\n").length > 100);
    await page.close();
  });

  it("says so when the range holds no history, without a CSV link", async () => {
    const empty = async (route) => {
      const url = new URL(route.request().url());
      if (url.searchParams.get("points") === "1") return route.continue();
      url.searchParams.set("from", "0");
      url.searchParams.set("to", "1000");
      const res = await fetch(url);
      assert.equal(res.status, 200);
      return route.fulfill({ json: await res.json() });
    };
    const page = await zonePage({ routes: { "**/api/temps?*": empty } });
    await page.waitForSelector("#zonedetail .ranges:not([hidden])");
    await pickRange(page, "7 days");
    assert.match(
      await page.textContent("#zonedetail .chart-empty"),
      /No temperature history for this range yet/
    );
    assert.equal(await page.isHidden("#zonedetail .csvlink"), true);
    await page.close();
  });

  it("shows the 24-hour chart alone when the server keeps no history", async () => {
    // The page asks once, possibly before zonePage returns: count the asks rather
    // than wait for a response that may already have come.
    let asked = 0;
    const missing = (route) => {
      asked++;
      return route.fulfill({
        status: 404,
        json: { error: "the temperature history is not available on this server" },
      });
    };
    const page = await zonePage({ routes: { "**/api/temps?*": missing } });
    for (let i = 0; i < 100 && asked === 0; i++) await page.waitForTimeout(50);
    assert.ok(asked > 0, "the page asked for the history");
    await page.evaluate(() => __brasolo.LoadStatus(true));
    assert.equal(await page.isHidden("#zonedetail .ranges"), true);
    assert.equal(await page.isHidden("#zonedetail .csvlink"), true);
    assert.ok(await page.$("#zonedetail svg.chart:not(.longchart)"));
    await page.close();
  });
});

describe("phone width", () => {
  for (const width of [360, 390]) {
    it(`${width} px: the year and its read-out fit without scrolling sideways`, async () => {
      const page = await zonePage({ width, height: 844 });
      await page.waitForSelector("#zonedetail .ranges:not([hidden])");
      await pickRange(page, "1 year");
      const box = await page.$eval("#zonedetail svg.longchart", (s) => s.getBoundingClientRect().toJSON());
      await page.mouse.move(box.right - 12, box.top + box.height / 2);
      assert.equal(await page.isHidden("#zonedetail .chart-tip"), false);
      const wide = await page.evaluate(() => document.scrollingElement.scrollWidth - window.innerWidth);
      assert.ok(wide <= 0, `${wide} px too wide`);
      await page.close();
    });
  }
});

describe("a chart a household reads", () => {
  // Every range: a legend naming what is drawn, and a read-out that gives the clock
  // time and, on a phone, hides a fifth of the chart at most.
  const ranges = [
    { label: "24 h", legend: ["Temperature", "Target now"], tip: /^\d\d:\d\d, \d+\.\d°$/ },
    { label: "7 days", legend: ["Mean temperature", "Target", "Heating"], tip: /\d\d:\d\d\n/ },
    {
      label: "30 days",
      legend: ["Mean temperature", "Lowest to highest", "Target", "Heating"],
      tip: /\d\d:\d\d\n/,
    },
    {
      label: "1 year",
      legend: ["Mean temperature", "Lowest to highest", "Target", "Heating"],
      tip: /\d\d:\d\d\n/,
    },
  ];
  for (const width of [390, 1280]) {
    it(`${width} px: legend, clock-time read-out and its size in every range`, async () => {
      const page = await zonePage({ width, height: 844 });
      try {
        await page.waitForSelector("#zonedetail .ranges:not([hidden])");
        for (const r of ranges) {
          // A new page opens on the 24-hour buffer.
          if (r.label === "24 h") await page.waitForSelector("#zonedetail svg.chart:not(.longchart)");
          else await pickRange(page, r.label);
          const legend = await page.$$eval("#zonedetail .chartlegend .lg", (ls) =>
            ls.map((l) => l.textContent)
          );
          for (const item of r.legend) assert.ok(legend.includes(item), `${r.label}: ${legend}`);
          const svg = await page.$eval("#zonedetail svg.chart", (e) => e.getBoundingClientRect().toJSON());
          await page.mouse.move(svg.left + svg.width * 0.7, svg.top + svg.height / 2);
          const tip = await page.$eval("#zonedetail .chart-tip", (t) => ({
            text: t.hidden ? null : t.textContent,
            ...t.getBoundingClientRect().toJSON(),
          }));
          assert.match(tip.text, r.tip, r.label);
          if (width === 390) {
            const share = (tip.width * tip.height) / (svg.width * svg.height);
            assert.ok(
              share <= 0.2,
              `${r.label}: the read-out covers ${Math.round(share * 100)}% of the chart`
            );
          }
        }
      } finally {
        await page.close();
      }
    });
  }
});

if (SHOTS) {
  describe("screenshots", () => {
    const sizes = [
      { name: "desktop", width: 1280, height: 800 },
      { name: "phone", width: 390, height: 844 },
    ];
    for (const s of sizes) {
      it(`${s.name}: 7 days and 1 year`, async () => {
        mkdirSync(SHOTS, { recursive: true });
        const page = await zonePage(s);
        await page.waitForSelector("#zonedetail .ranges:not([hidden])");
        for (const label of ["7 days", "1 year"]) {
          await pickRange(page, label);
          await page.$eval("#zonedetail .chartbox", (e) => e.scrollIntoView({ block: "center" }));
          const box = await page.$eval("#zonedetail svg.longchart", (e) =>
            e.getBoundingClientRect().toJSON()
          );
          await page.mouse.move(box.left + box.width * 0.6, box.top + box.height / 2);
          const file = `${s.name}-${label.replace(" ", "")}.png`;
          await page.screenshot({ path: join(SHOTS, file) });
        }
        await page.close();
      });
    }
  });
}
