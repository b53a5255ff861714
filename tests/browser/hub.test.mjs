// The Hub tab: the hub's clock read without a zone shift, the address cell, the
// controls and the actions they post.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { isDeepStrictEqual } from "node:util";
import { cellOf, fakePage, statusBody, SYSTEM, zone } from "./fixtures.mjs";
import { startStack, toastText } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 3 })));
after(async () => stack && (await stack.stop()));

describe("hub view", () => {
  for (const timezone of ["UTC", "Pacific/Auckland", "America/Los_Angeles"]) {
    it("shows HUB_TIME without a zone shift in " + timezone, async () => {
      const { page } = await fakePage(stack, "hub", { timezone, live: { HUB_TIME: 1700000000 } });
      try {
        assert.equal(await cellOf(page, "Hub local time").locator("b").textContent(), "22:13:20");
        assert.match(await cellOf(page, "Hub local time").locator(".muted").textContent(), /14/);
      } finally {
        await page.close();
      }
    });
  }

  // The hub is set to the browser's own wall clock, whatever the dashboard
  // machine's zone (UTC here).
  for (const timezone of ["Pacific/Auckland", "America/Los_Angeles"]) {
    it("sets the hub clock to this device's time in " + timezone, async () => {
      const { page, holder } = await fakePage(stack, "hub", { timezone });
      try {
        const before = wallClock(timezone);
        await page.click('[data-hact="sync"]');
        assert.equal(await toastText(page, /Hub clock set/), "Hub clock set");
        await waitPosted(page, holder);
        assert.equal(holder.posted.length, 1);
        assert.ok(
          [before, wallClock(timezone)].some((w) => isDeepStrictEqual(holder.posted[0], w)),
          JSON.stringify(holder.posted[0]) + " is not the time in " + timezone
        );
      } finally {
        await page.close();
      }
    });
  }

  it("draws the information panel, escaping zone names", async () => {
    const { page } = await fakePage(stack, "hub", {
      system: { ZIGBEE_CHANNEL: 15 },
      live: { TIMESTAMP_SYSTEM: 0 },
    });
    try {
      assert.equal(await page.inputValue("#hub-channel"), "15");
      assert.equal(await page.locator("#hub-channel option").count(), 16);
      assert.equal(await cellOf(page, "Firmware").textContent(), "2218 (hub type 2)");
      assert.equal(await cellOf(page, "System type").textContent(), "HeatOnly · HEATING");
      assert.equal(await cellOf(page, "System settings changed").textContent(), "—");
      assert.equal(await cellOf(page, "Zones").textContent(), "Hall <b> (1) Kitchen (2)");
      assert.equal(await cellOf(page, "DST").textContent(), "Auto (currently off)");
      assert.equal(await page.inputValue("#hub-format"), "7DAY");
    } finally {
      await page.close();
    }
  });

  it("keeps a half-made change across a status refresh, and shows the hub's new state around it", async () => {
    const { page, holder } = await fakePage(stack, "hub", { system: { ZIGBEE_CHANNEL: 15 } });
    try {
      await page.fill("#hub-holstart", "2027-01-02T08:00");
      await page.selectOption("#hub-channel", "20");
      holder.body = statusBody([zone("Kitchen", { DEVICE_ID: 2 })], {
        system: { ...SYSTEM, ZIGBEE_CHANNEL: 15, TIME_ZONE: 1 },
      });
      await page.evaluate(() => __brasolo.LoadStatus(false));
      assert.equal(await cellOf(page, "Time zone offset").textContent(), "1 h");
      assert.equal(await page.inputValue("#hub-tz"), "1");
      assert.equal(await page.inputValue("#hub-holstart"), "2027-01-02T08:00");
      assert.equal(await page.inputValue("#hub-channel"), "20");
    } finally {
      await page.close();
    }
  });

  const addressCases = [
    {
      name: "found",
      reply: { json: { host: "10.0.0.5", port: 4242, searching: false } },
      text: /^10\.0\.0\.5:4242 Find hub again$/,
    },
    {
      name: "searching with an error",
      reply: { json: { searching: true, lastError: "no <answer>" } },
      text: /^Searching the network… · no <answer> Find hub again$/,
    },
    { name: "not found", reply: { json: { searching: false } }, text: /^Not found Find hub again$/ },
    {
      name: "request failed",
      reply: { status: 500, json: { error: "boom" } },
      text: /^configured in config\.json$/,
    },
  ];
  for (const c of addressCases) {
    it("hub address cell: " + c.name, async () => {
      const { page } = await fakePage(stack, "hub", { routes: { "**/api/hub": (r) => r.fulfill(c.reply) } });
      try {
        await page.waitForFunction(() => !document.querySelector("#hub-addr").textContent.startsWith("…"));
        assert.match((await page.textContent("#hub-addr")).replace(/\s+/g, " ").trim(), c.text);
      } finally {
        await page.close();
      }
    });
  }

  // Each case: what to do, then the body posted (or none) and the toast.
  const actionCases = [
    {
      name: "away on",
      live: { HUB_AWAY: false },
      act: (p) => p.click("text=Turn away on"),
      posted: { action: "away", on: true },
    },
    {
      name: "away off",
      live: { HUB_AWAY: true },
      act: (p) => p.click("text=Turn away off"),
      posted: { action: "away", on: false },
    },
    { name: "NTP stop", act: (p) => p.click('[data-hact="ntpOff"]'), posted: { action: "ntp", on: false } },
    {
      name: "DST auto in NZ",
      act: async (p) => (await p.selectOption("#hub-dst", "NZ"), p.click('[data-hact="dstOn"]')),
      posted: { action: "dst", on: true, region: "NZ" },
    },
    {
      name: "unit",
      act: async (p) => (await p.selectOption("#hub-unit", "F"), p.click('[data-hact="unit"]')),
      posted: { action: "setTempFormat", unit: "F" },
    },
    {
      name: "format, after the question",
      act: async (p) => (await p.selectOption("#hub-format", "5DAY/2DAY"), p.click('[data-hact="format"]')),
      posted: { action: "setFormat", format: "5DAY/2DAY" },
      asked: ["Changing the schedule format rewrites every zone's programme. Continue?"],
    },
    {
      name: "format refused",
      answer: false,
      act: async (p) => (await p.selectOption("#hub-format", "5DAY/2DAY"), p.click('[data-hact="format"]')),
      posted: null,
      asked: ["Changing the schedule format rewrites every zone's programme. Continue?"],
    },
    {
      name: "channel",
      act: async (p) => (await p.selectOption("#hub-channel", "20"), p.click('[data-hact="channel"]')),
      posted: { action: "setChannel", channel: "20" },
      toast: "Changing to channel 20, stats are re-joining…",
      asked: [
        "Move the ZigBee network from channel 11 to 20?\n\nEvery thermostat will drop off and re-join, which can take several minutes. Occasionally a stat needs re-pairing afterwards.",
      ],
    },
    {
      name: "current channel",
      act: (p) => p.click('[data-hact="channel"]'),
      posted: null,
      toast: "Already on channel 11",
      err: false,
    },
    {
      name: "holiday with one date",
      act: async (p) => (await p.fill("#hub-holstart", "2024-12-20T10:00"), p.click('[data-hact="holiday"]')),
      posted: null,
      toast: "Pick both dates",
      err: true,
    },
    {
      name: "holiday",
      act: async (p) => {
        await p.fill("#hub-holstart", "2024-12-20T10:00");
        await p.fill("#hub-holend", "2024-12-27T18:30");
        await p.click('[data-hact="holiday"]');
      },
      posted: { action: "holiday", start: "2024-12-20T10:00", end: "2024-12-27T18:30" },
      toast: "Holiday set",
    },
    {
      name: "flash LED",
      act: (p) => p.click("text=Flash hub LED"),
      posted: { action: "identify" },
      toast: "Hub LED flashing",
    },
  ];
  for (const c of actionCases) {
    it("posts: " + c.name, async () => {
      const { page, holder, dialogs } = await fakePage(stack, "hub", {
        live: c.live,
        answer: c.answer !== false,
      });
      try {
        await c.act(page);
        if (c.toast) {
          assert.equal(
            await toastText(page, new RegExp(c.toast.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))),
            c.toast
          );
          if (c.err !== undefined) assert.equal(await page.locator("#toast.err").count(), c.err ? 1 : 0);
        }
        if (c.posted) await waitPosted(page, holder);
        else await page.waitForTimeout(300);
        assert.deepEqual(holder.posted, c.posted ? [c.posted] : []);
        assert.deepEqual(dialogs, c.asked || []);
      } finally {
        await page.close();
      }
    });
  }
});

async function waitPosted(page, holder) {
  for (let i = 0; i < 50 && holder.posted.length === 0; i++) await page.waitForTimeout(100);
}

// The setDateTime action for the wall-clock time now in `timeZone`.
function wallClock(timeZone) {
  const parts = new Intl.DateTimeFormat("en-GB", {
    timeZone,
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    hourCycle: "h23",
  }).formatToParts(new Date());
  const n = (type) => Number(parts.find((p) => p.type === type).value);
  return {
    action: "setDateTime",
    year: n("year"),
    month: n("month"),
    day: n("day"),
    hour: n("hour"),
    minute: n("minute"),
  };
}
