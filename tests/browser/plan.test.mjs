// What each room is doing and what comes next, against the simulator: the plan's
// words on the cards and in the zone view for a held, a scheduled, a standby, an
// away and a holiday room; the hold presets and a hold until a time of day; away
// and the holiday set and cancelled from the overview.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openPage, postedAction, simZones, startStack } from "./harness.mjs";

let stack;
let names;
before(async () => {
  stack = await startStack({ zones: 3 });
  names = Object.keys(await simZones(stack));
});
after(async () => stack && (await stack.stop()));

const api = async (path, body) => {
  const r = await fetch(stack.base + path, body && { method: "POST", body: JSON.stringify(body) });
  return r.json();
};
const act = (body) => api("/api/action", body);
const planOf = async (zone) => (await api("/api/plan")).zones.find((z) => z.zone === zone);

// The hub's wall clock `minutes` from now, as a datetime-local field holds it.
async function hubLocal(minutes) {
  const live = await stack.sim({ GET_LIVE_DATA: 0 });
  return new Date((live.HUB_TIME + minutes * 60) * 1000).toISOString().slice(0, 16);
}

// The card's words once they match, and the zone's words as /api/plan gives them.
async function cardWords(page, zone, pattern) {
  const sel = `#zonegrid .card[data-zone="${zone}"] .card-plan`;
  await page.waitForFunction(
    ([s, p]) => new RegExp(p).test(document.querySelector(s)?.textContent || ""),
    [sel, pattern.source],
    { timeout: 20000 }
  );
  return page.textContent(sel);
}

// Whether the words' "until HH:MM" (with its weekday once past midnight) is within a
// minute of `hhmm` (the hub counts a hold's time left in whole minutes).
function endsNear(words, hhmm) {
  const shown = /until (?:\w{3} )?(\d\d):(\d\d)/.exec(words);
  if (!shown) return false;
  const [h, m] = hhmm.split(":").map(Number);
  const diff = (Number(shown[1]) * 60 + Number(shown[2]) - (h * 60 + m) + 1440) % 1440;
  return diff <= 1 || diff >= 1439;
}

describe("the plan's words", () => {
  it("on the card and in the zone view for a held, a standby and a scheduled room", async () => {
    const [held, off, sched] = names;
    await act({ action: "cancelHold", zones: names });
    await act({ action: "standby", zones: [off], on: true });
    await act({ action: "standby", zones: [held, sched], on: false });
    // Two hours on from the hold's start on the hub's clock, however long what follows takes.
    const holdEnd = (await hubLocal(120)).slice(11);
    await act({ action: "hold", zones: [held], temp: "23", hours: "2", minutes: "0" });
    const page = await openPage(stack);
    try {
      const rows = [
        { zone: held, words: /^Held at 23° until (\w{3} )?\d\d:\d\d, then \d+(\.\d)?° \(schedule\)$/ },
        { zone: off, words: /^Off \(frost protection at \d+(\.\d)?°\)$/ },
        {
          zone: sched,
          words:
            /^(Heating to|Keeping) \d+(\.\d)?° · (Wake|Leave|Return|Sleep) until (\w{3} )?\d\d:\d\d, then \d+(\.\d)?°$/,
        },
      ];
      for (const r of rows) {
        const words = await cardWords(page, r.zone, r.words);
        assert.equal(words, (await planOf(r.zone)).words, r.zone);
      }
      // The card keeps its fixed target line beside the words.
      assert.match(await page.textContent(`.card[data-zone="${held}"] .card-set`), /^Set \d+\.\d° · hold$/);
      await page.evaluate((n) => (__brasolo.SelectZone(n), __brasolo.SwitchTab("zone")), held);
      const zoneWords = await page.textContent("#zonedetail .planwords");
      assert.equal(zoneWords, (await planOf(held)).words);
      assert.ok(endsNear(zoneWords, holdEnd), `${zoneWords}, not ${holdEnd}`);
    } finally {
      await page.close();
      await act({ action: "cancelHold", zones: names });
      await act({ action: "standby", zones: names, on: false });
    }
  });
});

describe("hold presets", () => {
  // Each preset's hold length as the page sends it: [hours, minutes] or a check.
  const presets = [
    { name: "1 h", button: "1 h", length: () => 60 },
    { name: "2 h", button: "2 h", length: () => 120 },
    { name: "4 h", button: "4 h", length: () => 240 },
    {
      name: "until the schedule's next change",
      button: /^Until \d\d:\d\d$/,
      length: async (zone) =>
        Math.round(((await planOf(zone)).next.at - (await api("/api/plan")).at) / 60000),
    },
  ];
  for (const p of presets) {
    it(`${p.name} holds the room at the field's temperature for that long`, async () => {
      const zone = names[2];
      await act({ action: "cancelHold", zones: names });
      const page = await openPage(stack);
      try {
        await page.evaluate((n) => (__brasolo.SelectZone(n), __brasolo.SwitchTab("zone")), zone);
        await page.waitForSelector("#zonedetail .planwords");
        await page.fill("#zd-holdtemp", "22.5");
        const want = await p.length(zone);
        const body = await postedAction(page, () =>
          page.locator("#zonedetail [data-hold]", { hasText: p.button }).first().click()
        );
        assert.equal(body.action, "hold");
        assert.deepEqual(body.zones, [zone]);
        assert.equal(body.temp, "22.5");
        const got = Number(body.hours) * 60 + Number(body.minutes);
        assert.ok(Math.abs(got - want) <= 1, `held ${got} min, wanted ${want}`);
        const words = await page.waitForFunction(
          () => /^Held at 22\.5° until/.test(document.querySelector("#zonedetail .planwords")?.textContent),
          null,
          { timeout: 20000 }
        );
        assert.ok(words);
      } finally {
        await page.close();
        await act({ action: "cancelHold", zones: names });
      }
    });
  }

  it("until a time of day holds to that time on the hub's clock", async () => {
    const zone = names[1];
    const page = await openPage(stack);
    try {
      await page.evaluate((n) => (__brasolo.SelectZone(n), __brasolo.SwitchTab("zone")), zone);
      await page.waitForSelector("#zonedetail .planwords");
      const end = (await hubLocal(95)).slice(11);
      await page.fill("#zd-holdend", end);
      const body = await postedAction(page, () => page.click('#zonedetail [data-hold="until"]'));
      const got = Number(body.hours) * 60 + Number(body.minutes);
      assert.ok(Math.abs(got - 95) <= 1, `held ${got} min`);
      await page.waitForFunction(
        () => /^Held at/.test(document.querySelector("#zonedetail .planwords")?.textContent),
        null,
        { timeout: 20000 }
      );
      const words = await page.textContent("#zonedetail .planwords");
      assert.ok(endsNear(words, end), `${words}, not until ${end}`);
      // No time picked: the field says so and nothing is sent.
      await page.fill("#zd-holdend", "");
      await page.click('#zonedetail [data-hold="until"]');
      assert.equal(await page.getAttribute("#zd-holdend", "aria-invalid"), "true");
    } finally {
      await page.close();
      await act({ action: "cancelHold", zones: names });
    }
  });
});

describe("home and away on the overview", () => {
  it("the away switch turns away on and off, and every card says what it keeps", async () => {
    const page = await openPage(stack);
    try {
      assert.equal(await page.getAttribute("#awayswitch", "aria-checked"), "false");
      const on = await postedAction(page, () => page.click("#awayswitch"));
      assert.deepEqual(on, { action: "away", on: true });
      for (const zone of names) await cardWords(page, zone, /^Away — keeping \d+(\.\d)?°$/);
      assert.equal(await page.getAttribute("#awayswitch", "aria-checked"), "true");
      assert.match(await page.textContent(".awaywords"), /^Away — every room keeps /);
      const off = await postedAction(page, () => page.click("#awayswitch"));
      assert.deepEqual(off, { action: "away", on: false });
      await page.waitForSelector('#awayswitch[aria-checked="false"]');
    } finally {
      await page.close();
      await act({ action: "away", on: false });
    }
  });

  it("a coming holiday is set and cancelled from there, with its dates and what the house keeps", async () => {
    const page = await openPage(stack);
    const dialogs = [];
    page.on("dialog", (d) => (dialogs.push(d.message()), d.accept()));
    try {
      assert.equal(await page.locator(".holidaybanner").count(), 0);
      await page.click("#ov-setholiday summary");
      const start = await hubLocal(26 * 60);
      const end = await hubLocal(3 * 24 * 60);
      await page.fill("#ov-holstart", start);
      await page.fill("#ov-holend", end);
      const body = await postedAction(page, () => page.click('[data-ha="holiday"]'));
      assert.deepEqual(body, { action: "holiday", start, end });
      const banner = page.locator(".holidaybanner");
      await banner.waitFor({ timeout: 20000 });
      assert.match(
        await banner.locator(".holidaywords").textContent(),
        /^Holiday from \w{3} \d+ \w{3} to \w{3} \d+ \w{3} — keeping \d+(\.\d)?(–\d+(\.\d)?)?°$/
      );
      // Not started yet: the rooms still follow their schedules.
      assert.doesNotMatch(await page.textContent(".card-plan"), /^Holiday/);
      const cancel = await postedAction(page, () => banner.locator("button").click());
      assert.deepEqual(cancel, { action: "cancelHoliday" });
      assert.equal(dialogs.length, 1);
      await banner.waitFor({ state: "detached", timeout: 20000 });
    } finally {
      await page.close();
      await act({ action: "cancelHoliday" });
    }
  });

  it("a holiday under way shows on the banner and on every card", async () => {
    await act({ action: "holiday", start: await hubLocal(-60), end: await hubLocal(2 * 24 * 60) });
    const page = await openPage(stack);
    try {
      for (const zone of names)
        await cardWords(page, zone, /^Holiday until \w{3} \d+ \w{3} — keeping \d+(\.\d)?°$/);
      assert.match(await page.textContent(".holidaybanner .holidaywords"), /^Holiday until \w{3} \d+ \w{3}/);
      assert.equal(await page.locator(".holidaybanner.now").count(), 1);
    } finally {
      await page.close();
      await act({ action: "cancelHoliday" });
    }
  });
});
