// A hub set to °F, end to end against the simulator: chosen on the Hub tab, every
// temperature the page shows, the zone view's fields and their limits, the steppers,
// a target and a hold the hub takes in °F, the engineer limits, and the year of
// history (kept in °C) drawn in °F, the alert rules' temperatures; back to °C as it was.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openInstaller, openPage, postedAction, simZones, startStack } from "./harness.mjs";

let stack;
let page;
let zone;
before(async () => {
  stack = await startStack({ zones: 2, tempsDays: 8 });
  zone = Object.keys(await simZones(stack))[0];
  page = await openPage(stack);
});
after(async () => {
  await page?.close();
  if (stack) await stack.stop();
});

// Picks the unit on the Hub tab and waits for the page to draw the hub's answer.
async function chooseUnit(unit) {
  await page.evaluate(() => __brasolo.SwitchTab("hub"));
  await page.selectOption("#hub-unit", unit);
  const body = await postedAction(page, () => page.click('[data-hact="unit"]'));
  assert.deepEqual(body, { action: "setTempFormat", unit });
  await page.waitForFunction((u) => __brasolo.Status().system.CORF === u, unit);
}

const cardTemps = () =>
  page.$$eval("#zonegrid .card .card-temp", (els) => els.map((e) => parseFloat(e.textContent)));

async function openZone() {
  await page.evaluate((n) => (__brasolo.SelectZone(n), __brasolo.SwitchTab("zone")), zone);
  await page.waitForSelector("#zonedetail .zonenow");
}

describe("a hub in °F", () => {
  it("shows every temperature, field and limit in °F, and the hub takes what is set", async () => {
    await chooseUnit("F");
    await page.evaluate(() => __brasolo.SwitchTab("overview"));
    for (const t of await cardTemps()) assert.ok(t > 45 && t < 100, `card shows ${t}`);
    // The plan's words are in the hub's unit too.
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".card-plan")].every((e) =>
        /\b(4[1-9]|[5-9]\d)(\.\d)?°/.test(e.textContent)
      )
    );

    await openZone();
    const field = (id) =>
      page.$eval(id, (e) => [e.min, e.max, e.step, e.nextElementSibling?.textContent ?? ""]);
    assert.deepEqual((await field("#zd-set")).slice(0, 3), ["41", "95", "1"]);
    assert.deepEqual(await field("#zd-holdtemp"), ["41", "95", "1", "°F"]);
    assert.equal(await page.textContent("#zonedetail .controls .unit"), "°F");

    // A target typed and set; the steppers move it by whole degrees.
    assert.deepEqual(
      await postedAction(
        page,
        async () => (await page.fill("#zd-set", "70"), page.click('[data-zact="setTemp"]'))
      ),
      {
        action: "setTemp",
        zones: [zone],
        temp: "70",
      }
    );
    const before = Number(await page.inputValue("#zd-set"));
    const up = await postedAction(page, () => page.click("#zd-up"));
    assert.equal(up.temp, before + 1);
    // A hold in °F, beyond the °C limits, taken by the dashboard and the hub.
    await page.fill("#zd-holdtemp", "72");
    await postedAction(page, () => page.click('#zonedetail [data-hold="60"]'));
    const held = (await simZones(stack))[zone];
    assert.equal(held.HOLD_ON, true);
    assert.equal(Number(held.HOLD_TEMP), 72);
    await page.waitForFunction(() =>
      /^Held at 72° until/.test(document.querySelector("#zonedetail .planwords")?.textContent)
    );

    // The engineer limits: frost 41 to 62 °F.
    await openInstaller(page);
    assert.deepEqual(await field("#zd-eng0"), ["41", "62", "1", "°F"]);

    // The week's history, kept in °C, drawn in °F.
    await page.click("#zc-range-7d");
    await page.waitForSelector("#zonedetail svg.chart .ylab");
    const labels = await page.$$eval("#zonedetail svg.chart .ylab", (els) =>
      els.map((e) => parseFloat(e.textContent))
    );
    for (const v of labels) assert.ok(v > 40 && v < 100, `axis ${labels}`);
    await page.click("#zc-range-24h");
  });

  it("the schedule's levels in °F: shown, checked and saved as the hub words them", async () => {
    await page.evaluate((n) => (__brasolo.SelectZone(n), __brasolo.SwitchTab("schedule")), zone);
    await page.waitForSelector("#sched-table");
    assert.match(await page.textContent("#scheddetail"), /temperatures in °F/);
    const temps = await page.$$eval('#sched-table input[data-part="temp"]', (els) =>
      els.map((e) => [Number(e.value), e.min, e.max])
    );
    for (const [v, min, max] of temps) {
      assert.ok(v > 45 && v < 100, `a level of ${v}`);
      assert.deepEqual([min, max], ["41", "95"]);
    }
    const field = '#sched-table tbody tr:first-child input[data-level="wake"][data-part="temp"]';
    await page.fill(field, "70");
    const body = await postedAction(page, () => page.click('[data-sact="save"]'));
    assert.equal(body.action, "setComfortLevels");
    assert.equal(Object.values(body.levels)[0].wake[1], 70);
    // Out of the limits in °F, and said so in °F.
    await page.fill(field, "30");
    await page.click('[data-sact="save"]');
    await page.waitForSelector("#sched-problems li");
    assert.match(await page.textContent("#sched-problems"), /30 °F is outside 41 to 95 °F\./);
  });

  it("the alert rules' temperatures in °F, kept in °C", async () => {
    await page.evaluate(() => __brasolo.SwitchTab("alerts"));
    const frost = '[data-rule="frost"][data-param="belowC"]';
    const short = '[data-rule="cannotKeepUp"][data-param="belowTargetC"]';
    await page.waitForSelector(frost);
    const shown = (sel) => page.$eval(sel, (e) => [e.value, e.parentElement.textContent.trim()]);
    // The defaults, 7 °C and 2 °C short of the target.
    assert.deepEqual(await shown(frost), ["44.6", "below  °F"]);
    assert.deepEqual(await shown(short), ["3.6", "and still more than  °F below its target"]);
    await page.fill(frost, "41");
    const saved = page.waitForResponse(
      (r) => r.url().endsWith("/api/alerts/settings") && r.request().method() === "POST"
    );
    await page.click('#alertsettings button[type="submit"]');
    const body = (await saved).request().postDataJSON();
    assert.equal(body.rules.frost.belowC, 5);
    assert.equal(body.rules.cannotKeepUp.belowTargetC, 2);
    await page.waitForFunction((sel) => document.querySelector(sel)?.value === "41", frost);
  });

  it("back in °C as before", async () => {
    await chooseUnit("C");
    await page.evaluate(() => __brasolo.SwitchTab("overview"));
    await page.waitForFunction(() =>
      [...document.querySelectorAll("#zonegrid .card-temp")].every((e) => parseFloat(e.textContent) < 40)
    );
    await openZone();
    assert.deepEqual(await page.$eval("#zd-set", (e) => [e.min, e.max, e.step]), ["5", "35", "0.5"]);
    assert.equal(await page.textContent("#zonedetail .controls .unit"), "°C");
  });
});
