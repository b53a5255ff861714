// The Insights tab against the real server and a temps.db seeded with 60 days of
// the simulated zones: the bars stacked for the house and per room, the comparisons,
// the table, the estimate once a boiler power and a price are set, the ranges, the
// CSV of the same figures; at desktop and phone size, axe-core clean.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { openPage, screenshot, startStack } from "./harness.mjs";

const AXE = join(resolve(import.meta.dirname, "..", ".."), "node_modules", "axe-core", "axe.min.js");
const SIZES = [
  { name: "desktop", width: 1280, height: 800 },
  { name: "phone", width: 390, height: 844 },
];
const SHOTS = process.env.BRASOLO_SHOTS;

let stack;
before(async () => {
  stack = await startStack({ zones: 3, tempsDays: 60, config: { boilerKw: 24, pricePerKwh: 0.25 } });
});
after(async () => stack && (await stack.stop()));

// The page on the Insights tab, reached as a person does at that size, once drawn;
// and the answer it drew.
async function insightsPage(size) {
  const page = await openPage(stack, { width: size.width, height: size.height });
  await page.emulateMedia({ reducedMotion: "reduce" });
  const answer = page.waitForResponse((r) => r.url().includes("/api/insights?"));
  if (size.width < 600) {
    await page.locator("#morebtn").click();
    await page.locator("#moremenu button", { hasText: "Insights" }).click();
  } else {
    await page.locator("#tabbtn-insights").click();
  }
  const body = await (await answer).json();
  await page.waitForSelector("#insights .ins-table");
  return { page, body };
}

describe("insights", () => {
  for (const size of SIZES) {
    it(`draws the week's bars, comparisons, table and estimate at ${size.name} size`, async () => {
      const { page, body } = await insightsPage(size);
      try {
        assert.equal(body.by, "day");
        assert.ok(body.house.heatingHours > 0, "the seeded zones heated");
        const got = await page.evaluate(() => {
          const svgs = [...document.querySelectorAll("#insights svg.ins-bars")];
          return {
            charts: svgs.length,
            houseSlots: new Set([...svgs[0].querySelectorAll("rect")].map((r) => r.getAttribute("x"))).size,
            rows: [...document.querySelectorAll("#insights .ins-table tbody th")].map((t) =>
              t.textContent.trim()
            ),
            compares: document.querySelectorAll("#insights .ins-compare").length,
            estimate: document.querySelector("#insights .ins-estimate")?.textContent ?? "",
            overflow: document.documentElement.scrollWidth - window.innerWidth,
            csv: !document.querySelector("#ins-csv").hidden,
            label: svgs[0].getAttribute("aria-label"),
          };
        });
        const heated = body.house.periods.filter((p) => p.heatingHours > 0).length;
        assert.equal(got.charts, 1 + body.zones.length, "the house and each room");
        assert.equal(got.houseSlots, heated);
        assert.deepEqual(
          got.rows,
          body.zones.map((z) => z.zone)
        );
        assert.equal(got.compares, 2);
        assert.match(got.estimate, /kWh/);
        assert.match(got.estimate, /24 kW/);
        assert.ok(got.overflow <= 0, `no sideways scrolling (${got.overflow} px too wide)`);
        assert.ok(got.csv);
        assert.match(got.label, /^Whole house: heating hours per day\. /);

        if (SHOTS) await screenshot(page, `insights-${size.name}`);
      } finally {
        await page.close();
      }
    });
  }

  it("is clean for axe-core at both sizes", async () => {
    for (const size of SIZES) {
      const page = await stack.context.newPage();
      await page.setViewportSize(size);
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.addInitScript({ path: AXE });
      await page.goto(stack.base + "/#insights");
      await page.waitForSelector("#insights .ins-table", { timeout: 10000 });
      const found = await page.evaluate(async () => {
        const r = await window.axe.run(document, { resultTypes: ["violations"] });
        return r.violations
          .filter((v) => v.impact === "serious" || v.impact === "critical")
          .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")} (${v.help})`));
      });
      assert.deepEqual(found, [], size.name);
      await page.close();
    }
  });

  it("asks for each range in its periods and downloads the figures drawn as CSV", async () => {
    const { page } = await insightsPage(SIZES[0]);
    try {
      for (const [label, range, by, min] of [
        ["30 days", "month", "day", 30],
        ["1 year", "year", "month", 12],
      ]) {
        const [resp] = await Promise.all([
          page.waitForResponse((r) => r.url().includes("/api/insights?")),
          page.getByRole("button", { name: label, exact: true }).click(),
        ]);
        const q = new URL(resp.url()).searchParams;
        assert.deepEqual([q.get("range"), q.get("by")], [range, by]);
        const body = await resp.json();
        assert.ok(body.house.periods.length >= min, `${label}: ${body.house.periods.length} periods`);
        await page.waitForFunction(
          (l) => document.querySelector(`#ins-ranges [aria-pressed="true"]`)?.textContent === l,
          label
        );
        if (range !== "year") continue;
        const [download] = await Promise.all([
          page.waitForEvent("download"),
          page.locator("#ins-csv").click(),
        ]);
        const csv = readFileSync(await download.path(), "utf8").split("\n");
        assert.equal(csv[0], "period,room,heatingHours");
        const house = csv.filter((l) => l.includes(',"House",')).map((l) => Number(l.split(",")[2]));
        assert.equal(house.length, body.house.periods.length);
        const total = house.reduce((a, b) => a + b, 0);
        assert.ok(
          Math.abs(total - body.house.heatingHours) < 0.01,
          `${total} against ${body.house.heatingHours}`
        );
        for (const z of body.zones)
          assert.ok(
            csv.some((l) => l.startsWith(`"${z.zone.replace(/"/g, '""')}",${z.heatingHours},`)),
            `${z.zone}'s figures`
          );
      }
    } finally {
      await page.close();
    }
  });
});
