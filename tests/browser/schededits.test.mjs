// Edits in the schedule table: Save and Copy write the zone whose table is shown,
// every field is checked before anything is sent (on the Schedules tab and for a
// new profile), times stay in 24-hour form in an English browser at phone width,
// and unsaved edits are kept for their zone until saved or discarded.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fakeApi, pickZones, statusBody, zone } from "./fixtures.mjs";
import { startStack, toastText } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 2, locale: "en-US" })));
after(async () => stack && (await stack.stop()));

const DAY = (wake) => ({ wake, leave: ["08:30", 16], return: ["17:00", 21], sleep: ["22:30", 16] });
const WEEK = { monday: DAY(["07:00", 21]), sunday: DAY(["08:00", 20.5]) };
const HOUSE = () => [zone("Kitchen"), zone("Hall"), zone("Den")];

// The Schedules tab showing `name`'s table (every zone's schedule is WEEK), or the
// Profiles tab with the new-profile editor open; the browser's own dialogs are kept
// in `dialogs`.
async function editorPage({ name = "Hall", tab = "schedule", width = 1440, height = 900 } = {}) {
  const page = await stack.context.newPage();
  await page.setViewportSize({ width, height });
  const holder = { body: statusBody(HOUSE(), { system: { FORMAT: 1 } }) };
  await fakeApi(page, holder);
  await page.route("**/api/zone*", (r) => {
    const zoneName = new URL(r.request().url()).searchParams.get("name");
    return r.fulfill({ json: { comfort: { [zoneName]: WEEK }, timer0: {} } });
  });
  const dialogs = [];
  page.on("dialog", (d) => (dialogs.push(d.message()), d.accept()));
  await page.goto(stack.base + "/#" + tab);
  await page.waitForFunction(
    (t) => window.__brasolo?.Status() != null && document.body.dataset.tab === t && __brasolo.TabReady(t),
    tab
  );
  if (tab === "schedule") {
    await page.click(`#schedstrip [data-z="${name}"]`);
    await page.waitForSelector(`#scheddetail [data-sact="save"]:text-is("Save to ${name}")`);
  } else await page.click(".newprof summary");
  return { page, holder, dialogs };
}

const field = (prefix, day, level, part) =>
  `#${prefix}-table tr[data-day="${day}"] input[data-level="${level}"][data-part="${part}"]`;

describe("the zone a schedule is saved to", () => {
  const cases = [
    { name: "renamed on another device", devices: () => [zone("Kitchen"), zone("Hallway"), zone("Den")] },
    { name: "gone from the device list", devices: () => [zone("Kitchen"), zone("Den")] },
  ];
  for (const c of cases) {
    it(`Save and Copy refuse when the zone shown was ${c.name}`, async () => {
      const { page, holder, dialogs } = await editorPage();
      try {
        await page.fill(field("sched", "monday", "wake", "temp"), "19");
        holder.body = statusBody(c.devices(), { system: { FORMAT: 1 } });
        await page.evaluate(() => __brasolo.LoadStatus(false));
        // The picker has moved to the first zone; the table is still Hall's.
        assert.equal(await page.textContent('[data-sact="save"]'), "Save to Hall");
        assert.equal(await page.inputValue(field("sched", "monday", "wake", "temp")), "19");
        assert.match(await page.textContent("#scheddetail"), /Hall is no longer on the hub/);
        for (const button of ["save", "copy"]) {
          await page.click(`[data-sact="${button}"]`);
          assert.equal(
            await toastText(page, /Hall/),
            "Hall is no longer on the hub, so nothing was sent. Pick a zone above to edit its schedule."
          );
          await page.evaluate(() => (document.querySelector("#toast").className = "toast"));
        }
        await page.waitForTimeout(300);
        assert.deepEqual(holder.posted, []);
        assert.deepEqual(dialogs, []);
        assert.equal(await page.locator("dialog.pickzones").count(), 0, "the zone checklist opened");
      } finally {
        await page.close();
      }
    });
  }

  it("Save and Copy act on the zone shown, whatever the picker says", async () => {
    const { page, holder } = await editorPage();
    try {
      await page.evaluate(() => __brasolo.SelectZone("Kitchen"));
      await page.click('[data-sact="save"]');
      await toastText(page, /saved/);
      await page.click('[data-sact="copy"]');
      await pickZones(page, ["All", "Copy"]);
      for (let i = 0; i < 50 && holder.posted.length < 3; i++) await page.waitForTimeout(100);
      assert.deepEqual(
        holder.posted.map((p) => p.zone),
        ["Hall", "Kitchen", "Den"]
      );
    } finally {
      await page.close();
    }
  });
});

// [day, level, part, value] typed into the table; `bad`: the fields marked, as
// "day level part"; `says`: the lines of the list of problems.
const badCases = [
  {
    name: "a cleared temperature",
    typed: [["monday", "wake", "temp", ""]],
    bad: ["monday wake temp"],
    says: ["Weekdays (Mon–Fri), wake: the temperature is missing."],
  },
  {
    name: "temperatures out of range",
    typed: [
      ["monday", "leave", "temp", "50"],
      ["sunday", "sleep", "temp", "4.5"],
    ],
    bad: ["monday leave temp", "sunday sleep temp"],
    says: [
      "Weekdays (Mon–Fri), leave: 50 °C is outside 5 to 35 °C.",
      "Weekend (Sat–Sun), sleep: 4.5 °C is outside 5 to 35 °C.",
    ],
  },
  {
    name: "a temperature between half degrees",
    typed: [["sunday", "return", "temp", "20.3"]],
    bad: ["sunday return temp"],
    says: ["Weekend (Sat–Sun), return: 20.3 °C is not in steps of 0.5 °C."],
  },
  {
    name: "times half typed or past the day",
    typed: [
      ["monday", "wake", "time", "06:3"],
      ["monday", "sleep", "time", "24:00"],
      ["sunday", "leave", "time", "7.30"],
    ],
    bad: ["monday wake time", "monday sleep time", "sunday leave time"],
    says: [
      'Weekdays (Mon–Fri), wake: "06:3" is not a time; use HH:MM from 00:00 to 23:59, or leave it blank to turn the level off.',
      'Weekdays (Mon–Fri), sleep: "24:00" is not a time; use HH:MM from 00:00 to 23:59, or leave it blank to turn the level off.',
      'Weekend (Sat–Sun), leave: "7.30" is not a time; use HH:MM from 00:00 to 23:59, or leave it blank to turn the level off.',
    ],
  },
];

async function marks(page, prefix) {
  return page.$$eval(`#${prefix}-table input[aria-invalid="true"]`, (els) =>
    els.map((e) => `${e.closest("tr").dataset.day} ${e.dataset.level} ${e.dataset.part}`)
  );
}

describe("fields checked before sending", () => {
  for (const c of badCases) {
    it(`${c.name}: marked, explained, nothing sent`, async () => {
      const { page, holder } = await editorPage();
      try {
        for (const [day, level, part, value] of c.typed)
          await page.fill(field("sched", day, level, part), value);
        await page.click('[data-sact="save"]');
        assert.equal(await toastText(page, /sent/), "Nothing was sent: some fields need a look.");
        assert.deepEqual(await marks(page, "sched"), c.bad);
        assert.deepEqual(
          await page.$$eval("#sched-problems li", (li) => li.map((x) => x.textContent)),
          c.says
        );
        // The mark shows: a marked field has another border than its neighbours.
        const [day, level, part] = c.bad[0].split(" ");
        const borders = await page.$$eval(
          [field("sched", day, level, part), field("sched", "monday", "return", part)].join(","),
          (els) => els.map((e) => getComputedStyle(e).borderTopColor)
        );
        assert.notEqual(borders[0], borders[1]);
        await page.waitForTimeout(300);
        assert.deepEqual(holder.posted, []);
      } finally {
        await page.close();
      }
    });
  }

  it("once mended, the marks go and the week is sent with its times written out", async () => {
    const { page, holder } = await editorPage();
    try {
      await page.fill(field("sched", "monday", "wake", "time"), "6:3");
      await page.fill(field("sched", "sunday", "wake", "temp"), "");
      await page.click('[data-sact="save"]');
      assert.deepEqual(await marks(page, "sched"), ["monday wake time", "sunday wake temp"]);
      await page.fill(field("sched", "monday", "wake", "time"), "6:30");
      await page.fill(field("sched", "monday", "leave", "time"), "0845");
      await page.fill(field("sched", "sunday", "wake", "temp"), "19.5");
      await page.fill(field("sched", "sunday", "sleep", "time"), " ");
      assert.deepEqual(await marks(page, "sched"), []);
      await page.click('[data-sact="save"]');
      assert.equal(await toastText(page, /saved/), "Hall: comfort levels saved");
      const [sent] = holder.posted;
      assert.deepEqual(sent.levels.monday.wake, ["06:30", 21]);
      assert.deepEqual(sent.levels.monday.leave, ["08:45", 16]);
      assert.deepEqual(sent.levels.sunday.wake, ["08:00", 19.5]);
      assert.deepEqual(sent.levels.sunday.sleep, ["24:00", 16]);
      assert.equal(await page.isHidden("#sched-problems"), true);
    } finally {
      await page.close();
    }
  });

  it("a new profile is checked the same way", async () => {
    const { page, holder } = await editorPage({ tab: "profiles" });
    try {
      await page.fill("#newprofname", "Winter");
      await page.fill(field("newprof", "monday", "wake", "time"), "25:00");
      await page.fill(field("newprof", "sunday", "leave", "temp"), "");
      await page.click("#storeprof");
      assert.equal(await toastText(page, /sent/), "Nothing was sent: some fields need a look.");
      assert.deepEqual(await marks(page, "newprof"), ["monday wake time", "sunday leave temp"]);
      assert.equal(await page.locator("#newprof-problems li").count(), 2);
      await page.waitForTimeout(300);
      assert.deepEqual(holder.posted, []);
    } finally {
      await page.close();
    }
  });
});

// The text a field shows, as the browser's accessibility tree has it (for a time
// field that follows the locale, its hour, minute and AM/PM parts).
async function shownText(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector });
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const text = (n) =>
      n.role?.value === "StaticText"
        ? (n.name?.value ?? "")
        : (n.childIds || [])
            .map((id) => byId.get(id))
            .filter(Boolean)
            .map(text)
            .join("");
    const out = [];
    for (const nodeId of nodeIds) {
      const { node } = await cdp.send("DOM.describeNode", { nodeId });
      const ax = nodes.find((n) => n.backendDOMNodeId === node.backendNodeId);
      out.push(ax ? text(ax) : null);
    }
    return out;
  } finally {
    await cdp.detach();
  }
}

describe("24-hour times in an en-US browser", () => {
  for (const view of [
    { label: "phone", width: 390, height: 844 },
    { label: "desktop", width: 1280, height: 800 },
  ]) {
    it(`at ${view.label} width every time is shown whole as HH:MM`, async () => {
      const { page, holder } = await editorPage({ width: view.width, height: view.height });
      try {
        assert.equal(await page.evaluate(() => navigator.language), "en-US");
        const sel = '#sched-table tr[data-day="monday"] input[data-part="time"]';
        assert.deepEqual(await shownText(page, sel), ["07:00", "08:30", "17:00", "22:30"]);
        // An evening time, still between the levels either side of it.
        const back = page.locator(field("sched", "monday", "return", "time"));
        await back.fill("");
        assert.equal(await back.getAttribute("placeholder"), "HH:MM");
        await back.pressSequentially("18:45");
        assert.deepEqual(await shownText(page, field("sched", "monday", "return", "time")), ["18:45"]);
        const fits = await page.$$eval(sel, (els) => els.every((e) => e.scrollWidth <= e.clientWidth));
        assert.equal(fits, true);
        await page.click('[data-sact="save"]');
        await toastText(page, /saved/);
        assert.deepEqual(holder.posted[0].levels.monday.return, ["18:45", 21]);
      } finally {
        await page.close();
      }
    });
  }
});

describe("unsaved edits", () => {
  const wakeTemp = field("sched", "monday", "wake", "temp");
  const showing = (page, name, value) =>
    page.waitForFunction(
      ([n, sel, v]) =>
        document.querySelector('[data-sact="save"]')?.textContent === "Save to " + n &&
        document.querySelector(sel)?.value === v,
      [name, wakeTemp, value],
      { timeout: 8000 }
    );
  const leaves = [
    {
      name: "another zone is picked",
      leave: async (page) => {
        await page.click('#schedstrip [data-z="Kitchen"]');
        await showing(page, "Kitchen", "21");
        await page.click('#schedstrip [data-z="Hall"]');
      },
    },
    {
      name: "another tab is shown",
      leave: (page) => page.evaluate(() => (__brasolo.SwitchTab("zone"), __brasolo.SwitchTab("schedule"))),
    },
    { name: "Reload is pressed", leave: (page) => page.click("#schedload") },
    {
      name: "the page is reloaded",
      leave: async (page) => {
        await page.reload();
        await page.waitForFunction(
          () => document.body.dataset.tab === "schedule" && __brasolo.TabReady("schedule")
        );
        await page.click('#schedstrip [data-z="Hall"]');
      },
    },
  ];
  for (const c of leaves) {
    it(`are kept when ${c.name}, until discarded`, async () => {
      const { page, holder } = await editorPage();
      try {
        await page.fill(wakeTemp, "19");
        await c.leave(page);
        await showing(page, "Hall", "19");
        assert.equal(await page.isVisible("#sched-draft"), true);
        await page.click('[data-sact="discard"]');
        await showing(page, "Hall", "21");
        assert.equal(await page.isHidden("#sched-draft"), true);
        await c.leave(page);
        await showing(page, "Hall", "21");
        assert.deepEqual(holder.posted, []);
      } finally {
        await page.close();
      }
    });
  }

  it("make the browser ask before the page is left, until undone", async () => {
    const { page } = await editorPage();
    const asks = () =>
      page.evaluate(() => {
        const e = new Event("beforeunload", { cancelable: true });
        dispatchEvent(e);
        return e.defaultPrevented;
      });
    try {
      assert.equal(await asks(), false);
      await page.fill(wakeTemp, "19");
      assert.equal(await asks(), true);
      await page.fill(wakeTemp, "21");
      assert.equal(await asks(), false);
    } finally {
      await page.close();
    }
  });

  it("are no longer kept once saved", async () => {
    const { page } = await editorPage();
    try {
      await page.fill(wakeTemp, "19");
      await page.click("#schedload");
      await showing(page, "Hall", "19");
      await page.click('[data-sact="save"]');
      await toastText(page, /saved/);
      await page.waitForSelector("#sched-draft", { state: "hidden", timeout: 8000 });
      await page.click("#schedload");
      // The made-up hub still answers with its old week: what it says is shown.
      await showing(page, "Hall", "21");
      assert.equal(await page.isHidden("#sched-draft"), true);
    } finally {
      await page.close();
    }
  });
});
