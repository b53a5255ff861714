// The Overview tab against status bodies made to order: the cards, their chips and
// quick buttons, and markup in a zone name shown as text everywhere.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { statusBody, statusPage, zone } from "./fixtures.mjs";
import { startStack, toastText } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 3 })));
after(async () => stack && (await stack.stop()));

describe("overview cards", () => {
  it("show their state chip, hold and quick buttons, in DEVICE_ID order", async () => {
    const devices = [
      zone("Offline heater", { DEVICE_ID: 40, OFFLINE: true, STANDBY: true, HEAT_ON: true }),
      zone("Sleeper", { DEVICE_ID: 3, STANDBY: true }),
      zone("Warm", { DEVICE_ID: 21, HEAT_ON: true, HOLD_ON: true, SET_TEMP: "22.5", HOLD_TEMP: 22.5 }),
      zone("Quiet", { DEVICE_ID: 10 }),
    ];
    const { page } = await statusPage(stack, statusBody(devices));
    try {
      const cards = await page.$$eval("#zonegrid .card", (els) =>
        els.map((c) => ({
          zone: c.dataset.zone,
          offline: c.classList.contains("offline"),
          chips: [...c.querySelectorAll(".chip")].map((x) => x.textContent),
          set: c.querySelector(".card-set").textContent,
          standbyTitle: c.querySelector('[data-quick="standby"]').title,
        }))
      );
      assert.deepEqual(cards, [
        {
          zone: "Sleeper",
          offline: false,
          chips: ["Standby"],
          set: "Set 20.0°",
          standbyTitle: "Take out of standby",
        },
        { zone: "Quiet", offline: false, chips: ["Idle"], set: "Set 20.0°", standbyTitle: "Put in standby" },
        {
          zone: "Warm",
          offline: false,
          chips: ["Heating", "Hold"],
          set: "Set 22.5° · hold",
          standbyTitle: "Put in standby",
        },
        {
          zone: "Offline heater",
          offline: true,
          chips: ["Offline"],
          set: "Set 20.0°",
          standbyTitle: "Take out of standby",
        },
      ]);
      assert.equal(await page.isVisible("#cancelholds"), true);
    } finally {
      await page.close();
    }
  });

  // Each with an icon, and the words for it.
  const marks = [
    { name: "low battery", with: { STANDBY: true, LOW_BATTERY: true }, chips: ["Standby", "Low battery"] },
    { name: "offline", with: { OFFLINE: true }, chips: ["Offline"] },
    {
      name: "offline with a low battery",
      with: { OFFLINE: true, LOW_BATTERY: true },
      chips: ["Offline", "Low battery"],
    },
  ];
  for (const c of marks) {
    it(`a card shows ${c.name}`, async () => {
      const { page } = await statusPage(stack, statusBody([zone("Hall", c.with)]));
      try {
        const chips = await page.$$eval("#zonegrid .card .chip", (els) =>
          els.map((x) => [x.textContent, x.querySelector("svg.ic") !== null])
        );
        assert.deepEqual(
          chips,
          c.chips.map((t) => [t, true])
        );
      } finally {
        await page.close();
      }
    });
  }

  const limits = [
    { name: "+ at 35 stays at 35", set: "35.0", button: "+", temp: 35, toast: "Top: set to 35.0°" },
    { name: "− at 5 stays at 5", set: "5.0", button: "−", temp: 5, toast: "Top: set to 5.0°" },
    { name: "+ from 20.5", set: "20.5", button: "+", temp: 21, toast: "Top: set to 21.0°" },
  ];
  for (const c of limits) {
    it(c.name, async () => {
      const { page, holder } = await statusPage(stack, statusBody([zone("Top", { SET_TEMP: c.set })]));
      holder.onAction = (b) => (holder.body.live.devices[0].SET_TEMP = b.temp.toFixed(1));
      try {
        await page.hover("#zonegrid .card");
        await page.click(`#zonegrid .card [data-quick="${c.button === "+" ? "up" : "down"}"]`);
        assert.equal(await toastText(page, new RegExp(c.toast)), c.toast);
        assert.deepEqual(holder.posted, [{ action: "setTemp", zones: ["Top"], temp: c.temp }]);
        assert.equal(await page.getAttribute("body", "data-tab"), "overview");
      } finally {
        await page.close();
      }
    });
  }
});

describe("markup in a zone name", () => {
  it("is shown as text everywhere and never run", async () => {
    const evil = `<img src=x onerror="window.__pwned=1">"'&`;
    const devices = [zone(evil, { HOLD_ON: true, HOLD_TEMP: 21, HOLD_TIME: "<b>1:00</b>" }), zone("Plain")];
    const { page } = await statusPage(
      stack,
      statusBody(devices, {
        engineers: { [evil]: { DEVICE_TYPE: "<i>stat</i>" } },
        serials: { [evil]: [1, "<svg onload=alert(1)>"] },
      })
    );
    try {
      assert.equal(await page.textContent("#zonegrid .card .card-name"), evil);
      await page.click("#zonegrid .card");
      await page.waitForSelector("#zonedetail .zonename");
      assert.equal(await page.textContent("#zonedetail .zonename"), evil);
      assert.equal(await page.textContent("#zonestrip .strip-row button.active"), evil);
      assert.equal(await page.inputValue("#zd-name"), evil);
      const found = await page.evaluate(() => ({
        pwned: window.__pwned,
        injected: document.querySelectorAll("main img, main b, main i, #zonedetail svg:not(.ic):not(.chart)")
          .length,
      }));
      assert.deepEqual(found, { pwned: undefined, injected: 0 });
    } finally {
      await page.close();
    }
  });
});

describe("a control is busy until its action has an answer", () => {
  // A quick double tap, with the answer held back until after it.
  const cases = [
    { name: "standby on a card", tab: "overview", control: '#zonegrid .card [data-quick="standby"]' },
    { name: "Set in the zone view", tab: "zone", control: '#zonedetail [data-zact="setTemp"]' },
    { name: "standby in the zone view", tab: "zone", control: '#zonedetail [data-zact="standby"]' },
  ];
  for (const c of cases) {
    it(c.name + ": a double tap sends one action", async () => {
      const { page, holder } = await statusPage(stack, statusBody([zone("Den")]), {
        width: 390,
        height: 844,
      });
      let answer;
      holder.actionGate = new Promise((r) => (answer = r));
      try {
        if (c.tab === "zone") {
          await page.evaluate(() => __brasolo.SwitchTab("zone"));
          await page.waitForSelector(c.control);
        }
        await page.dblclick(c.control, { force: true });
        await page.waitForTimeout(300);
        assert.equal(holder.posted.length, 1);
        assert.equal(await page.getAttribute(c.control, "aria-busy"), "true");
        assert.equal(await page.isDisabled(c.control), true);
        answer();
        await page.waitForFunction(() => __brasolo.Changing() === 0);
        await page.waitForFunction((sel) => !document.querySelector(sel).disabled, c.control);
        assert.equal(await page.getAttribute(c.control, "aria-busy"), null);
        assert.equal(holder.posted.length, 1);
      } finally {
        await page.close();
      }
    });
  }
});
