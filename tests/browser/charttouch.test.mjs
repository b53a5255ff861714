// The zone chart by touch, on a phone-sized page: a tap and a finger drawn sideways
// read it out, an upward swipe still scrolls the page.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { statusBody, statusPage, zone } from "./fixtures.mjs";
import { finger, startStack } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 1 })));
after(async () => stack && (await stack.stop()));

describe("chart by touch", () => {
  const samples = Array.from({ length: 96 }, (_, i) => (18 + i / 40).toFixed(1));
  // The clock time of sample i (the newest is the thermostat's TIME, 07:05) and its reading.
  const tipOf = (i) => `${i === 86 ? "04:50" : "06:20"}, ${(18 + i / 40).toFixed(1)}°`;
  // A finger put down on sample `from`, moved to sample `to` or `up` px upwards.
  const cases = [
    { name: "a tap reads out the sample under it", from: 86, tip: tipOf(86), scrolls: false },
    {
      name: "a finger drawn sideways reads out where it stops",
      from: 60,
      to: 92,
      tip: tipOf(92),
      scrolls: false,
    },
    { name: "an upward swipe scrolls the page", from: 70, up: 300, scrolls: true },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const body = statusBody([zone("Lounge", { RECENT_TEMPS: samples })]);
      const { page } = await statusPage(stack, body, { path: "/#zone", width: 390, height: 844 });
      try {
        await page.waitForSelector("#zonedetail svg.chart");
        await page.$eval("#zonedetail svg.chart", (s) => s.scrollIntoView({ block: "center" }));
        const at = (i) =>
          page.evaluate((i) => {
            const svg = document.querySelector("#zonedetail svg.chart");
            const r = svg.getBoundingClientRect();
            const W = Number(svg.dataset.w);
            return { x: r.left + ((34 + (i / 95) * (W - 44)) / W) * r.width, y: r.top + r.height / 2 };
          }, i);
        const from = await at(c.from);
        const to = c.to !== undefined ? await at(c.to) : { x: from.x, y: from.y - (c.up || 0) };
        const scrollY = await page.evaluate(() => window.scrollY);
        await (await finger(page)).drag(from, to);
        await page.waitForTimeout(300); // a swipe's scrolling
        const scrolled = (await page.evaluate(() => window.scrollY)) - scrollY;
        assert.equal(scrolled > 100, c.scrolls, `scrolled ${scrolled} px`);
        if (c.tip) {
          assert.equal(
            await page.$eval("#zonedetail .chart-tip", (t) => (t.hidden ? null : t.textContent)),
            c.tip
          );
          assert.equal(
            await page.$eval("#zonedetail svg.chart .guide", (g) => g.getAttribute("visibility")),
            "visible"
          );
        }
      } finally {
        await page.close();
      }
    });
  }
});
