// The dashboard against the hub simulator, end to end: the quick and bulk
// buttons and every zone control change the simulated house, with the toasts a
// user sees; failures of the hub reach the page. Also takes the screenshots.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  openInstaller,
  openPage,
  postedAction,
  screenshot,
  simZones,
  startStack,
  toastDetails,
  toastText,
} from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 6, seed: 1 })));
after(async () => stack && (await stack.stop()));

const card = (name) => `#zonegrid .card[data-zone="${name}"]`;

describe("overview against the simulator", () => {
  let page;
  before(async () => (page = await openPage(stack)));
  after(async () => page && (await page.close()));

  it("draws one card per zone of the house, in DEVICE_ID order", async () => {
    const zones = Object.values(await simZones(stack)).sort((a, b) => a.DEVICE_ID - b.DEVICE_ID);
    const names = await page.$$eval("#zonegrid .card", (cs) => cs.map((c) => c.dataset.zone));
    assert.deepEqual(
      names,
      zones.map((z) => z.ZONE_NAME)
    );
    assert.equal(await page.textContent(`${card("Café")} .card-name`), "Café");
  });

  const quick = [
    { button: "up", delta: 0.5 },
    { button: "down", delta: -0.5 },
  ];
  for (const q of quick) {
    it(`card ${q.button} moves the target by ${q.delta}`, async () => {
      const before = Number((await simZones(stack))["Living Room"].SET_TEMP);
      const want = before + q.delta;
      await page.hover(card("Living Room"));
      const body = await postedAction(page, () =>
        page.click(`${card("Living Room")} [data-quick="${q.button}"]`)
      );
      assert.deepEqual(body, { action: "setTemp", zones: ["Living Room"], temp: want });
      assert.equal(await toastText(page, /set to/), `Living Room: set to ${want.toFixed(1)}°`);
      assert.equal(Number((await simZones(stack))["Living Room"].SET_TEMP), want);
      await page.waitForFunction(
        (w) =>
          document.querySelector('[data-zone="Living Room"] .card-set').textContent.startsWith("Set " + w),
        want.toFixed(1)
      );
    });
  }

  it("card standby toggles standby both ways", async () => {
    for (const on of [true, false]) {
      await page.hover(card("Kitchen & Dining"));
      const body = await postedAction(page, () =>
        page.click(`${card("Kitchen & Dining")} [data-quick="standby"]`)
      );
      assert.deepEqual(body, { action: "standby", zones: ["Kitchen & Dining"], on });
      assert.equal(
        await toastText(page, on ? /standby on/ : /standby off/),
        `Kitchen & Dining: standby ${on ? "on" : "off"}`
      );
      assert.equal((await simZones(stack))["Kitchen & Dining"].STANDBY, on);
    }
  });

  const bulk = [
    {
      bulk: "standbyOn",
      question: "Put ALL zones into standby (frost protection only)?",
      toast: "All zones in standby",
      check: (z) => z.STANDBY === true,
    },
    {
      bulk: "standbyOff",
      question: "Take ALL zones out of standby so they follow their schedules?",
      toast: "All zones out of standby",
      check: (z) => z.STANDBY === false,
    },
  ];
  for (const b of bulk) {
    it(`${b.bulk}: asks, does nothing on no, acts on yes`, async () => {
      const names = Object.values(await simZones(stack))
        .sort((a, c) => a.DEVICE_ID - c.DEVICE_ID)
        .map((z) => z.ZONE_NAME);
      let posted = 0;
      const count = (r) => r.url().endsWith("/api/action") && posted++;
      page.on("request", count);
      page.once("dialog", (d) => d.dismiss());
      await page.click(`[data-bulk="${b.bulk}"]`);
      await page.waitForTimeout(200);
      page.off("request", count);
      assert.equal(posted, 0);

      let asked = "";
      page.once("dialog", (d) => ((asked = d.message()), d.accept()));
      const body = await postedAction(page, () => page.click(`[data-bulk="${b.bulk}"]`));
      assert.equal(asked, b.question);
      assert.deepEqual(body, { action: "standby", zones: names, on: b.bulk === "standbyOn" });
      assert.equal(await toastText(page, new RegExp(b.toast)), b.toast);
      assert.ok(Object.values(await simZones(stack)).every(b.check));
    });
  }

  it("Cancel all holds appears with a hold and cancels every hold", async () => {
    assert.equal(await page.isHidden("#cancelholds"), true);
    await stack.sim({ HOLD: [{ temp: 23, hours: 1, minutes: 0 }, ["Study"]] });
    await page.click("#refresh");
    await page.waitForSelector("#cancelholds", { state: "visible" });
    page.once("dialog", (d) => (assert.equal(d.message(), "Cancel holds on all zones?"), d.accept()));
    const body = await postedAction(page, () => page.click("#cancelholds"));
    assert.equal(body.action, "cancelHold");
    assert.equal(body.zones.length, 6);
    assert.equal(await toastText(page, /Holds/), "Holds cancelled");
    assert.equal((await simZones(stack)).Study.HOLD_ON, false);
    await page.waitForSelector("#cancelholds", { state: "hidden" });
  });

  it("a card opens its zone in the Zones tab", async () => {
    await page.click(`${card("Main Bedroom")} .card-temp`);
    assert.equal(await page.getAttribute("body", "data-tab"), "zone");
    assert.equal(await page.textContent("#zonedetail .zonename"), "Main Bedroom");
    await page.click("#backzones");
  });
});

describe("hub failures reach the page", () => {
  let page;
  before(async () => (page = await openPage(stack)));
  after(async () => {
    await stack.sim({ SIM_FAULTS: {} });
    if (page) await page.close();
  });

  it("an action the hub refuses says so, with its reason under Details", async () => {
    await stack.sim({ SIM_FAULTS: { fail: "SET_TEMP", failText: "stat did not answer" } });
    await page.hover(card("Study"));
    await page.click(`${card("Study")} [data-quick="up"]`);
    assert.equal(await toastText(page, /through/), "The change did not go through.");
    assert.match(await toastDetails(page), /stat did not answer/);
    assert.equal(await page.getAttribute("#toast", "class"), "toast show err");
    await stack.sim({ SIM_FAULTS: {} });
  });

  it("a hub that drops the connection makes the status line say Hub unreachable", async () => {
    await stack.sim({ SIM_FAULTS: { drop: true } });
    await page.click("#refresh");
    assert.equal(await toastText(page, /answering/), "The heating hub is not answering.");
    assert.match(await toastDetails(page), /^hub gave no reply/);
    assert.equal(await page.textContent("#statusline"), "Hub unreachable");
    assert.equal(await page.getAttribute("#statusdot", "class"), "dot bad");
    assert.equal(await page.locator("#zonegrid .card").count(), 6);
    await stack.sim({ SIM_FAULTS: {} });
    await page.click("#refresh");
    await page.waitForFunction(() => document.querySelector("#statusline").textContent !== "Hub unreachable");
  });
});

describe("zone controls against the simulator", () => {
  const Z = "Study";
  let page;
  before(async () => {
    page = await openPage(stack);
    await page.evaluate((z) => (__brasolo.SelectZone(z), __brasolo.SwitchTab("zone")), Z);
    await page.waitForSelector("#zonedetail .zonename");
  });
  after(async () => page && (await page.close()));

  const controls = [
    {
      name: "Set",
      run: async () => (await page.fill("#zd-set", "22.5"), page.click('[data-zact="setTemp"]')),
      body: { action: "setTemp", zones: [Z], temp: "22.5" },
      toast: `${Z}: set to 22.5°`,
      check: (z) => assert.equal(z.SET_TEMP, "22.5"),
    },
    // The steppers start from the value in the field and stay within 5 to 35.
    ...[
      ["34.8", "0.5", 35],
      ["5.2", "-0.5", 5],
    ].map(([typed, step, temp]) => ({
      name: `stepper ${step} from a typed ${typed}`,
      run: async () => (await page.fill("#zd-set", typed), page.click(`[data-step="${step}"]`)),
      body: { action: "setTemp", zones: [Z], temp },
      toast: `${Z}: set to ${temp.toFixed(1)}°`,
      check: async (z) => {
        assert.equal(Number(z.SET_TEMP), temp);
        assert.equal(await page.inputValue("#zd-set"), temp.toFixed(1));
      },
    })),
    {
      name: "Hold",
      run: async () => {
        await page.fill("#zd-holdtemp", "23");
        await page.fill("#zd-hours", "2");
        await page.fill("#zd-mins", "30");
        await page.click('[data-zact="hold"]');
      },
      body: { action: "hold", zones: [Z], temp: "23", hours: "2", minutes: "30" },
      toast: `${Z}: holding 23°`,
      check: (z) => assert.equal(z.HOLD_ON, true),
    },
    {
      name: "End hold",
      run: () => page.click('[data-zact="endHold"]'),
      body: { action: "cancelHold", zones: [Z] },
      toast: `${Z}: hold cancelled`,
      check: (z) => assert.equal(z.HOLD_ON, false),
    },
    {
      name: "Put in standby",
      run: () => page.click('[data-zact="standby"]'),
      body: { action: "standby", zones: [Z], on: true },
      toast: `${Z}: standby on`,
      check: (z) => assert.equal(z.STANDBY, true),
    },
    {
      name: "Take out of standby",
      run: () => page.click('[data-zact="standby"]'),
      body: { action: "standby", zones: [Z], on: false },
      toast: `${Z}: standby off`,
      check: (z) => assert.equal(z.STANDBY, false),
    },
    {
      name: "Lock",
      run: async () => (await page.fill("#zd-pin", "1357"), page.click('[data-zact="lock"]')),
      body: { action: "lock", zones: [Z], pin: "1357" },
      toast: `${Z}: locked`,
      check: (z) => assert.equal(z.LOCK, true),
    },
    {
      name: "Unlock",
      run: () => page.click('[data-zact="unlock"]'),
      body: { action: "unlock", zones: [Z] },
      toast: `${Z}: unlocked`,
      check: (z) => assert.equal(z.LOCK, false),
    },
    {
      name: "Apply a stored profile",
      run: async () => (
        await page.selectOption("#zd-profile", { label: "Working week" }),
        page.click('[data-zact="profile"]')
      ),
      body: { action: "runProfile", profileId: 2, zones: [Z] },
      toast: `${Z}: profile applied`,
      check: (z) => assert.equal(z.ACTIVE_PROFILE, 2),
    },
    {
      name: "Back to its own comfort levels",
      run: async () => (await page.selectOption("#zd-profile", "0"), page.click('[data-zact="profile"]')),
      body: { action: "clearProfile", zones: [Z] },
      toast: `${Z}: now using its own comfort levels`,
      check: (z) => assert.equal(z.ACTIVE_PROFILE, 0),
    },
    ...[
      ["setFrost", "temp", "10"],
      ["setDiff", "value", "2"],
      ["setDelay", "value", "5"],
      ["setPreheat", "value", "3"],
      ["setFloor", "value", "30"],
      ["setUserLimit", "value", "25"],
    ].map(([action, param, value], i) => ({
      name: `engineer ${action}`,
      // Under the installer settings, and saved once the question is answered.
      run: async () => {
        await openInstaller(page);
        await page.fill(`#zd-eng${i}`, value);
        page.once("dialog", (d) => d.accept());
        await page.click(`[data-eng="${i}"]`);
      },
      body: { action, zones: [Z], [param]: value },
      toast: `${Z}: saved`,
      check: async () => assert.equal(await page.inputValue(`#zd-eng${i}`), value),
    })),
  ];
  for (const c of controls) {
    it(c.name, async () => {
      const body = await postedAction(page, c.run);
      assert.deepEqual(body, c.body);
      assert.equal(
        await toastText(page, new RegExp(c.toast.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))),
        c.toast
      );
      await c.check((await simZones(stack))[Z]);
    });
  }

  it("rename keeps the zone selected under its new name", async () => {
    await page.fill("#zd-name", "  Reading Nook ");
    let asked = "";
    page.once("dialog", (d) => ((asked = d.message()), d.accept()));
    const body = await postedAction(page, () => page.click('[data-zact="rename"]'));
    assert.equal(asked, `Rename "${Z}" to "Reading Nook"?`);
    assert.deepEqual(body, { action: "renameZone", from: Z, to: "Reading Nook" });
    assert.equal(await toastText(page, /Renamed/), "Renamed");
    await page.waitForFunction(
      () => document.querySelector("#zonedetail .zonename").textContent === "Reading Nook"
    );
    assert.equal(await page.textContent("#zonestrip [aria-selected=true]"), "Reading Nook");
    assert.ok((await simZones(stack))["Reading Nook"]);
  });
});

describe("screenshots", () => {
  const sizes = [
    { width: 1440, height: 900 },
    { width: 390, height: 844 },
  ];
  for (const s of sizes) {
    it(`overview and zone detail at ${s.width}×${s.height}`, async () => {
      const page = await openPage(stack, s);
      try {
        await page.waitForFunction(() => [...document.images].every((i) => i.complete));
        await screenshot(page, `overview-${s.width}x${s.height}`);
        await page.click('#zonegrid .card[data-zone="Living Room"] .card-temp');
        await page.waitForSelector("#zonedetail svg.chart");
        await screenshot(page, `zone-${s.width}x${s.height}`);
        const full = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
        assert.ok(full, "the page scrolls sideways");
      } finally {
        await page.close();
      }
    });
  }
});
