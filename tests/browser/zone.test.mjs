// The Zones tab against status bodies made to order: the temperature chart's
// geometry, gaps and labels, its hover tooltip, the chips, the device table and
// the rename rules.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fakeApi, statusBody, zone } from "./fixtures.mjs";
import { openInstaller, startStack, toastText } from "./harness.mjs";

let stack;
let page;
let holder;
before(async () => {
  stack = await startStack({ zones: 2 });
  page = await stack.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  holder = { body: statusBody([zone("Lounge")]) };
  await fakeApi(page, holder);
  await page.goto(stack.base + "/");
  await page.waitForFunction(() => window.__brasolo?.Status() != null);
});
after(async () => stack && (await stack.stop()));

// Shows `devices` in the Zones tab, on the zone named `name`.
async function showZone(body, name) {
  holder.body = body;
  holder.posted = [];
  await page.evaluate((n) => {
    __brasolo.SelectZone(n);
    delete document.querySelector("#zonedetail").dataset.zone; // a fresh view: no edits carried over
    return __brasolo.LoadStatus(true).then(() => __brasolo.SwitchTab("zone"));
  }, name);
}

const flat = (v, n = 96) => Array.from({ length: n }, () => v);

// The SVG text of the page's Chart(), taken apart.
function drawChart(samples, time, width) {
  return page.evaluate(
    async ([s, t, w]) => {
      const tpl = document.createElement("template");
      tpl.innerHTML = await __brasolo.Chart(s, t, w === null ? undefined : w);
      const svg = tpl.content.querySelector("svg");
      if (!svg) return { empty: tpl.content.textContent };
      return {
        viewBox: svg.getAttribute("viewBox"),
        line: svg.querySelector(".line").getAttribute("d"),
        area: svg.querySelector(".area").getAttribute("d"),
        ylabels: [...svg.querySelectorAll(".ylab")].map((e) => e.textContent),
        grid: [...svg.querySelectorAll(".grid")].map((e) => e.getAttribute("y1")),
        xlabels: [...svg.querySelectorAll(".xlab")].map((e) => [
          e.textContent,
          e.getAttribute("text-anchor"),
          e.getAttribute("x"),
        ]),
        lo: svg.dataset.lo,
        hi: svg.dataset.hi,
      };
    },
    [samples, time, width ?? null]
  );
}

const subpaths = (d) => d.split("M").length - 1;

describe("temperature chart", () => {
  const cases = [
    {
      name: "two readings: exact points, baseline area",
      samples: ["20.0", "22.0"],
      width: 640,
      check: (c) => {
        assert.equal(c.viewBox, "0 0 640 150");
        assert.equal(c.line, "M34.0 97.0 L630.0 39.0");
        assert.equal(c.area, "M34.0 126 L34.0 97.0 L630.0 39.0 L630.0 126 Z");
        assert.deepEqual([c.lo, c.hi], ["19", "23"]);
        assert.deepEqual(c.ylabels, ["19°", "21°", "23°"]);
        assert.deepEqual(c.grid, ["126.0", "68.0", "10.0"]);
      },
    },
    {
      name: "flat readings widen the scale",
      samples: flat("20.0"),
      width: 640,
      check: (c) => {
        assert.deepEqual([c.lo, c.hi], ["18", "22"]);
        assert.deepEqual(c.ylabels, ["18°", "20°", "22°"]);
        assert.equal(subpaths(c.line), 1);
      },
    },
    {
      name: "zeros in the middle split line and area",
      samples: [...flat("19.5", 40), ...flat("0.0", 10), ...flat("21.0", 46)],
      width: 640,
      check: (c) => {
        assert.equal(subpaths(c.line), 2);
        assert.equal(c.area.split("Z").length - 1, 2);
      },
    },
    {
      name: "things that are not temperatures are gaps",
      samples: ["abc", null, "150", "-3", "20.0", "21.0", "", 0],
      width: 640,
      check: (c) => assert.equal(c.line, "M374.6 79.6 L459.7 56.4"),
    },
    { name: "only one real reading", samples: [...flat("0.0", 95), "20.5"], width: 640, empty: true },
    { name: "no samples at all", samples: [], width: 640, empty: true },
    {
      name: "a narrow box keeps a 320 view box",
      samples: flat("20.0"),
      width: 200,
      check: (c) => assert.equal(c.viewBox, "0 0 320 150"),
    },
    {
      name: "no width gives 640",
      samples: flat("20.0"),
      width: null,
      check: (c) => assert.equal(c.viewBox, "0 0 640 150"),
    },
    {
      name: "axis labels on whole hours back from TIME, every 3 hours at 640",
      samples: flat("20.0"),
      time: "7:05",
      width: 640,
      check: (c) => {
        assert.deepEqual(
          c.xlabels.map(([t]) => t),
          ["09:00", "12:00", "15:00", "18:00", "21:00", "00:00", "03:00", "06:00"]
        );
        // 09:00 is 100 minutes after the oldest sample (07:20): 100 of 1425 minutes along.
        assert.equal(c.xlabels[0][2], (34 + (100 / 1425) * 596).toFixed(1));
      },
    },
    {
      name: "axis labels every 2 hours on a wide chart",
      samples: flat("20.0"),
      time: "12:30",
      width: 1200,
      check: (c) =>
        assert.deepEqual(
          c.xlabels.map(([t]) => t),
          [
            "14:00",
            "16:00",
            "18:00",
            "20:00",
            "22:00",
            "00:00",
            "02:00",
            "04:00",
            "06:00",
            "08:00",
            "10:00",
            "12:00",
          ]
        ),
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const got = await drawChart(c.samples, c.time ?? "12:00", c.width);
      if (c.empty) {
        assert.equal(
          got.empty,
          "Not enough readings yet. The thermostat fills its 24-hour buffer one sample every 15 minutes."
        );
      } else {
        assert.equal(got.empty, undefined);
        c.check(got);
      }
    });
  }
});

describe("window resize", () => {
  it("redraws the chart at the new width", async () => {
    await showZone(statusBody([zone("Lounge")]), "Lounge");
    const viewWidth = () => page.$eval("#zonedetail svg.chart", (s) => Number(s.dataset.w));
    const wide = await viewWidth();
    await page.setViewportSize({ width: 800, height: 900 });
    try {
      await page.waitForFunction(
        (w) => Number(document.querySelector("#zonedetail svg.chart").dataset.w) !== w,
        wide,
        { timeout: 3000 }
      );
      const box = await page.$eval("#zonedetail .chartbox", (b) => b.clientWidth - 28);
      assert.equal(await viewWidth(), Math.max(320, Math.round(box)));
    } finally {
      // Wait for the redraw at the restored width, so it cannot land in a later test.
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.waitForFunction(
        (w) => Number(document.querySelector("#zonedetail svg.chart").dataset.w) === w,
        wide,
        { timeout: 3000 }
      );
    }
  });
});

describe("chart hover", () => {
  const samples = Array.from({ length: 96 }, (_, i) =>
    i >= 50 && i < 60 ? "0.0" : (18 + i / 40).toFixed(1)
  );
  const cases = [
    // The newest sample is the thermostat's TIME, 07:05; each is 15 minutes apart.
    { i: 95, tip: `07:05, ${(18 + 95 / 40).toFixed(1)}°`, dot: true },
    { i: 86, tip: `04:50, ${(18 + 86 / 40).toFixed(1)}°`, dot: true },
    { i: 92, tip: `06:20, ${(18 + 92 / 40).toFixed(1)}°`, dot: true },
    { i: 83, tip: `04:05, ${(18 + 83 / 40).toFixed(1)}°`, dot: true },
    { i: 55, tip: "21:05, no reading", dot: false },
  ];
  for (const c of cases) {
    it(`sample ${c.i}: ${c.tip}`, async () => {
      await showZone(statusBody([zone("Lounge", { RECENT_TEMPS: samples })]), "Lounge");
      const pos = await page.evaluate((i) => {
        const svg = document.querySelector("#zonedetail svg.chart");
        const r = svg.getBoundingClientRect();
        const W = Number(svg.dataset.w);
        return { x: r.left + ((34 + (i / 95) * (W - 44)) / W) * r.width, y: r.top + r.height / 2 };
      }, c.i);
      await page.mouse.move(pos.x, pos.y);
      const got = await page.evaluate(() => {
        const box = document.querySelector("#zonedetail .chartbox");
        const tip = box.querySelector(".chart-tip");
        const svg = box.querySelector("svg.chart");
        const guide = svg.querySelector(".guide");
        return {
          tip: tip.hidden ? null : tip.textContent,
          dot: svg.querySelector(".hoverdot").getAttribute("visibility"),
          guide: guide.getAttribute("visibility"),
          guideX: Number(guide.getAttribute("x1")),
          W: Number(svg.dataset.w),
        };
      });
      assert.equal(got.tip, c.tip);
      assert.equal(got.dot, c.dot ? "visible" : "hidden");
      assert.equal(got.guide, "visible");
      assert.ok(Math.abs(got.guideX - (34 + (c.i / 95) * (got.W - 44))) < 0.1);
      await page.mouse.move(5, 5);
      assert.equal(await page.isHidden("#zonedetail .chart-tip"), true);
    });
  }
});

describe("status refresh", () => {
  it("keeps what the user is typing in the zone's fields, and the cursor", async () => {
    await showZone(statusBody([zone("Lounge")]), "Lounge");
    await page.fill("#zd-set", "20.5");
    await page.fill("#zd-hours", "3");
    await page.fill("#zd-name", "Study");
    await page.$eval("#zd-name", (el) => el.setSelectionRange(2, 2));
    // Meanwhile the hub reports new readings; the fields nobody edited follow them.
    holder.body = statusBody([zone("Lounge", { ACTUAL_TEMP: "21.5", HOLD_TEMP: 23 })]);
    await page.evaluate(() => __brasolo.LoadStatus(false));
    const fields = () =>
      page.evaluate(() => ({
        temp: document.querySelector("#zonedetail .bigtemp").textContent,
        set: document.querySelector("#zd-set").value,
        hold: document.querySelector("#zd-holdtemp").value,
        hours: document.querySelector("#zd-hours").value,
        name: document.querySelector("#zd-name").value,
        focus: document.activeElement.id,
        caret: document.activeElement.selectionStart,
      }));
    assert.deepEqual(await fields(), {
      temp: "21.5°",
      set: "20.5",
      hold: "23",
      hours: "3",
      name: "Study",
      focus: "zd-name",
      caret: 2,
    });
    // Leaving the tab and coming back draws the fields afresh.
    await page.evaluate(() => {
      __brasolo.SwitchTab("overview");
      __brasolo.SwitchTab("zone");
    });
    const fresh = await fields();
    assert.deepEqual([fresh.set, fresh.hours, fresh.name], ["20.0", "1", "Lounge"]);
  });
});

describe("zone chips", () => {
  const profiles = { Winter: { PROFILE_ID: 1, name: "Winter", info: {} } };
  const cases = [
    { fields: { OFFLINE: true, STANDBY: true, HEAT_ON: true }, chips: ["Offline", "Standby"] },
    { fields: { HEAT_ON: true }, chips: ["Heating"] },
    { fields: { HOLD_ON: true, HOLD_TEMP: 21, HOLD_TIME: "1:30" }, chips: ["Idle", "Hold 21° for 1:30"] },
    { fields: { ACTIVE_PROFILE: 1 }, chips: ["Idle", "Profile: Winter"] },
    { fields: { ACTIVE_PROFILE: 3 }, chips: ["Idle", "Profile: #3"] },
    {
      fields: {
        PREHEAT_ACTIVE: true,
        LOCK: true,
        LOW_BATTERY: true,
        WINDOW_OPEN: true,
        AWAY: true,
        HOLIDAY: true,
      },
      chips: ["Idle", "Preheat", "Locked", "Low battery", "Window open", "Away", "Holiday"],
    },
  ];
  for (const c of cases) {
    it(c.chips.join(", "), async () => {
      await showZone(statusBody([zone("Lounge", c.fields)], { profiles }), "Lounge");
      const chips = await page.$$eval("#zonedetail .zonenow .chip", (els) => els.map((e) => e.textContent));
      assert.deepEqual(chips, c.chips);
    });
  }
});

describe("device information", () => {
  it("fills its rows and never shows the PIN", async () => {
    const z = zone("Lounge", {
      PIN_NUMBER: "4817",
      LOCK: true,
      ACTIVE_LEVEL: 3,
      DATE: "tuesday",
      TIME: "17:45",
    });
    const engineers = {
      Lounge: {
        DEVICE_TYPE: "Thermostat",
        STAT_VERSION: 11,
        SENSOR_MODE: "Air",
        RF_SENSOR_MODE: "Internal",
        DEADBAND: 2,
        WINDOW_SWITCH_OPEN: false,
        TIMESTAMP: 0,
        FROST_TEMP: 12,
      },
    };
    await showZone(statusBody([z], { engineers, serials: { Lounge: [1, "00178801a2b3c4"] } }), "Lounge");
    const rows = await page.$$eval("#zonedetail table.kv:not(.eng) tr", (trs) =>
      Object.fromEntries(trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]))
    );
    assert.deepEqual(rows["Device type"], "Thermostat (stat version 11)");
    assert.equal(rows.Serial, "00178801a2b3c4");
    assert.equal(rows.Sensor, "Air / RF Internal");
    assert.equal(rows.Mode, "HEATING · thermostat · MANUAL");
    assert.equal(rows["Active level"], "3 (return)");
    assert.equal(rows["Stat clock"], "Tuesday 17:45");
    assert.equal(rows["Engineer data saved"], "?");
    assert.ok(!rows.PIN.includes("4817"));
    const html = await page.content();
    assert.ok(!html.includes("4817"));
    assert.equal(await page.inputValue("#zd-eng0"), "12");
    assert.equal(await page.inputValue("#zd-eng1"), "");
  });

  it("has no serial without one", async () => {
    await showZone(statusBody([zone("Lounge")]), "Lounge");
    const serial = await page.$eval(
      "#zonedetail table.kv:not(.eng)",
      (t) => [...t.rows].find((r) => r.cells[0].textContent === "Serial").cells[1].textContent
    );
    assert.equal(serial, "?");
  });
});

describe("rename", () => {
  const cases = [
    { name: "to its own name", value: "Lounge" },
    { name: "to blanks", value: "   " },
    { name: "to its own name with blanks round it", value: "  Lounge " },
  ];
  for (const c of cases) {
    it(`does nothing ${c.name}`, async () => {
      await showZone(statusBody([zone("Lounge")]), "Lounge");
      let asked = false;
      const onDialog = (d) => ((asked = true), d.dismiss());
      page.on("dialog", onDialog);
      await page.fill("#zd-name", c.value);
      await page.click('[data-zact="rename"]');
      await page.waitForTimeout(200);
      page.off("dialog", onDialog);
      assert.equal(asked, false);
      assert.deepEqual(holder.posted, []);
    });
  }
});

describe("numbers checked before they are sent", () => {
  // Typed into a field, then its button pressed: nothing is posted, the field is
  // marked and says why; once mended, the same button sends it.
  const cases = [
    { field: "#zd-set", value: "50", press: "setTemp", says: "50° is above the highest target, 35°." },
    { field: "#zd-set", value: "", press: "setTemp", says: "The target is missing." },
    { field: "#zd-set", value: "19.3", press: "setTemp", says: "19.3° is not in steps of 0.5°." },
    { field: "#zd-holdtemp", value: "4.5", press: "hold", says: "4.5° is below the lowest target, 5°." },
    {
      field: "#zd-hours",
      value: "100",
      press: "hold",
      says: "100 is above the highest number of hours, 99.",
    },
    { field: "#zd-mins", value: "7.5", press: "hold", says: "7.5 is not in steps of 1." },
    {
      field: "#zd-eng0",
      value: "18",
      fix: "12",
      eng: 0,
      says: "18°C is above the highest frost temperature, 17°C.",
    },
  ];
  for (const c of cases) {
    it(`${c.field} = "${c.value}": ${c.says}`, async (t) => {
      await showZone(statusBody([zone("Lounge")]), "Lounge");
      if (c.eng !== undefined) await openInstaller(page);
      const good = await page.inputValue(c.field);
      // An engineer value is saved once its question is answered.
      const onDialog = (d) => d.accept();
      page.on("dialog", onDialog);
      t.after(() => page.off("dialog", onDialog));
      const press = () => page.click(c.press ? `[data-zact="${c.press}"]` : `[data-eng="${c.eng}"]`);
      await page.fill(c.field, c.value);
      await press();
      await page.waitForTimeout(200);
      assert.deepEqual(holder.posted, []);
      assert.equal(await page.getAttribute(c.field, "aria-invalid"), "true");
      const note = await page.getAttribute(c.field, "aria-describedby");
      assert.equal(await page.textContent("#" + note), c.says);
      assert.equal(
        await toastText(page, /nothing was sent/),
        c.says.replace(/\.$/, "") + " — nothing was sent."
      );

      await page.fill(c.field, c.fix || good);
      await press();
      await page.waitForFunction(() => __brasolo.Changing() === 0);
      assert.equal(holder.posted.length, 1);
      assert.equal(await page.getAttribute(c.field, "aria-invalid"), null);
      assert.equal(await page.locator("#" + note).count(), 0);
    });
  }
});

describe("hold", () => {
  // What the toast says once the status after the hold has come: what the hub holds.
  const cases = [
    { name: "taken", hub: { HOLD_ON: true, HOLD_TEMP: 22.5 }, toast: "Lounge: holding 22.5°", err: false },
    {
      name: "answered, but the hub holds nothing",
      hub: { HOLD_ON: false },
      toast: "Lounge: the hub holds no temperature now — the hold did not take",
      err: true,
    },
  ];
  for (const c of cases) {
    it(`${c.name}: "${c.toast}"`, async () => {
      await showZone(statusBody([zone("Lounge")]), "Lounge");
      holder.onAction = () => Object.assign(holder.body.live.devices[0], c.hub);
      try {
        await page.fill("#zd-holdtemp", "22.5");
        await page.click('[data-zact="hold"]');
        assert.equal(
          await toastText(page, new RegExp("^" + c.toast.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$")),
          c.toast
        );
        assert.equal(await page.getAttribute("#toast", "class"), c.err ? "toast show err" : "toast show");
        assert.equal(holder.posted.length, 1);
      } finally {
        holder.onAction = null;
      }
    });
  }

  it("of no time is refused: the hub would end the hold it has", async () => {
    await showZone(statusBody([zone("Lounge", { HOLD_ON: true, HOLD_TEMP: 21 })]), "Lounge");
    await page.fill("#zd-hours", "0");
    await page.fill("#zd-mins", "0");
    await page.click('[data-zact="hold"]');
    assert.equal(await toastText(page, /minute/), "A hold needs at least one minute — nothing was sent.");
    await page.waitForTimeout(200);
    assert.deepEqual(holder.posted, []);
    for (const f of ["#zd-hours", "#zd-mins"])
      assert.equal(await page.getAttribute(f, "aria-invalid"), "true");
    assert.equal(await page.textContent("#zd-hours-problem"), "A hold needs at least one minute.");
  });
});

describe("zone strip", () => {
  it("picks a zone, and the back button returns to the overview", async () => {
    await showZone(statusBody([zone("Lounge"), zone("Attic"), zone("Porch")]), "Lounge");
    await page.click('#zonestrip [data-z="Porch"]');
    assert.equal(await page.textContent("#zonedetail .zonename"), "Porch");
    // The Schedules tab's strip shows the same zone picked.
    await page.evaluate(() => __brasolo.SwitchTab("schedule"));
    const marks = await page.$$eval("#zonestrip [data-z], #schedstrip [data-z]", (bs) =>
      bs.filter((b) => b.getAttribute("aria-selected") === "true").map((b) => b.dataset.z)
    );
    assert.deepEqual(marks, ["Porch", "Porch"]);
    await page.evaluate(() => __brasolo.SwitchTab("zone"));
    await page.click("#backzones");
    assert.equal(await page.getAttribute("body", "data-tab"), "overview");
  });

  it("shows its arrows only where there is more to see", async () => {
    const many = Array.from({ length: 30 }, (_, i) => zone("A rather long zone name " + (i + 1)));
    await showZone(statusBody(many), many[0].ZONE_NAME);
    const cls = () => page.getAttribute("#zonestrip", "class");
    // The arrows follow the strip's layout, which settles after the fonts arrive.
    await page.waitForFunction(() => document.querySelector("#zonestrip").classList.contains("can-right"));
    assert.doesNotMatch(await cls(), /can-left/);
    await page.click("#zonestrip .strip-arrow.right");
    await page.waitForFunction(() => document.querySelector("#zonestrip").classList.contains("can-left"));
  });
});

describe("installer settings", () => {
  it("are closed on opening the zone, with the raw terms out of sight", async () => {
    await showZone(
      statusBody([zone("Lounge")], { engineers: { Lounge: { DEADBAND: 2, FROST_TEMP: 12 } } }),
      "Lounge"
    );
    assert.equal(await page.$eval("#zd-installer", (d) => d.open), false);
    assert.equal(await page.textContent("#zd-installer > summary"), "Installer settings");
    for (const hidden of [
      "#zd-eng0",
      "#zonedetail table.kv:not(.eng)",
      "text=Deadband",
      "text=Engineer settings",
    ])
      assert.equal(await page.isVisible(hidden), false, hidden);
    await openInstaller(page);
    for (const shown of ["#zd-eng0", "text=Deadband", "text=Engineer settings"])
      assert.equal(await page.isVisible(shown), true, shown);
  });

  // An engineer value is sent only once its question is answered yes.
  const answers = [
    { name: "no", accept: false, posted: [] },
    { name: "yes", accept: true, posted: [{ action: "setDiff", zones: ["Lounge"], value: "2" }] },
  ];
  for (const a of answers) {
    it(`ask before an engineer value is saved, and answered ${a.name} send ${a.posted.length ? "it" : "nothing"}`, async () => {
      await showZone(statusBody([zone("Lounge")]), "Lounge");
      await openInstaller(page);
      await page.fill("#zd-eng1", "2");
      let asked = "";
      page.once("dialog", (d) => ((asked = d.message()), a.accept ? d.accept() : d.dismiss()));
      await page.click('[data-eng="1"]');
      await page.waitForFunction(() => __brasolo.Changing() === 0);
      await page.waitForTimeout(200);
      assert.match(asked, /^Save switching differential 2°C for Lounge\? This is an installer setting/);
      assert.deepEqual(holder.posted, a.posted);
    });
  }
});
