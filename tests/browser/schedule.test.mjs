// Schedules and profiles: the schedule table in both formats and what it sends
// back (blank times, the hub's extras), copying to other zones, and the stored
// profiles applied, renamed, deleted and created against the simulator.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fakeApi, pickList, pickZones, statusBody, statusPage, zone } from "./fixtures.mjs";
import { openPage, startStack, toastText } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 3 })));
after(async () => stack && (await stack.stop()));

const DAY = (wake) => ({ wake, leave: ["08:30", 16], return: ["17:00", 21], sleep: ["22:30", 16] });
const FIVE_TWO = { monday: DAY(["07:00", 21, "extra", 3]), sunday: DAY(["08:00", 20.5]) };

// The Schedules tab for "Kitchen" with made-up status and zone replies;
// `answers` are given in turn to the browser's own dialogs, kept in `prompts`.
async function schedulePage({ format = 1, comfort = { Kitchen: FIVE_TWO }, answers = [] } = {}) {
  const page = await stack.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  const devices = [zone("Kitchen"), zone("Hall"), zone("Den <b>")];
  const holder = { body: statusBody(devices, { system: { FORMAT: format } }) };
  await fakeApi(page, holder);
  await page.route("**/api/zone*", (r) =>
    r.fulfill({ json: { comfort, timer0: { profiles: [{ monday: { time1: ["07:00", "08:00"] } }] } } })
  );
  const prompts = [];
  page.on("dialog", (d) => {
    prompts.push(d.message());
    const a = answers.shift();
    a === null || a === undefined ? d.dismiss() : d.accept(a);
  });
  await page.goto(stack.base + "/#schedule");
  await page.waitForFunction(
    () =>
      window.__brasolo?.Status() != null &&
      document.body.dataset.tab === "schedule" &&
      __brasolo.TabReady("schedule")
  );
  return { page, holder, prompts };
}

async function settle(page, holder, n) {
  for (let i = 0; i < 60 && holder.posted.length < n; i++) await page.waitForTimeout(100);
  await page.waitForTimeout(200);
}

describe("schedule", () => {
  it("5 day / 2 day: two labelled rows, sent back as monday and sunday with blank times off and extras kept", async () => {
    const { page, holder } = await schedulePage();
    try {
      await page.waitForSelector("#sched-table");
      assert.deepEqual(await page.$$eval("#sched-table tbody th", (t) => t.map((x) => x.textContent)), [
        "Weekdays (Mon–Fri)",
        "Weekend (Sat–Sun)",
      ]);
      assert.match(await page.textContent("#scheddetail"), /Schedule format: 5 day \/ 2 day\./);
      await page.fill('tr[data-day="sunday"] input[data-level="wake"][data-part="time"]', "");
      await page.fill('tr[data-day="monday"] input[data-level="sleep"][data-part="temp"]', "18.5");
      await page.click('[data-sact="save"]');
      assert.equal(await toastText(page, /saved/), "Kitchen: comfort levels saved");
      await settle(page, holder, 1);
      assert.deepEqual(holder.posted, [
        {
          action: "setComfortLevels",
          zone: "Kitchen",
          levels: {
            monday: {
              wake: ["07:00", 21, "extra", 3],
              leave: ["08:30", 16],
              return: ["17:00", 21],
              sleep: ["22:30", 18.5],
            },
            sunday: {
              wake: ["24:00", 20.5],
              leave: ["08:30", 16],
              return: ["17:00", 21],
              sleep: ["22:30", 16],
            },
          },
        },
      ]);
    } finally {
      await page.close();
    }
  });

  const rowCases = [
    {
      name: "an empty 7-day schedule",
      format: 2,
      comfort: { Kitchen: {} },
      rows: ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"],
    },
    {
      name: "an empty 5/2 schedule",
      format: 1,
      comfort: { Kitchen: {} },
      rows: ["Weekdays (Mon–Fri)", "Weekend (Sat–Sun)"],
    },
    {
      name: "days out of order",
      format: 2,
      comfort: {
        Kitchen: { sunday: DAY(["09:00", 20]), friday: DAY(["07:00", 20]), monday: DAY(["07:00", 20]) },
      },
      rows: ["Monday", "Friday", "Sunday"],
    },
    { name: "no comfort for the zone", comfort: { Hall: FIVE_TWO }, error: "No comfort levels returned" },
  ];
  for (const c of rowCases) {
    it(c.name, async () => {
      const { page } = await schedulePage({ format: c.format, comfort: c.comfort });
      try {
        if (c.error) {
          await page.waitForSelector("#scheddetail .chip.bad");
          assert.equal(await page.textContent("#scheddetail"), c.error);
        } else {
          await page.waitForSelector("#sched-table");
          assert.deepEqual(
            await page.$$eval("#sched-table tbody th", (t) => t.map((x) => x.textContent)),
            c.rows
          );
        }
      } finally {
        await page.close();
      }
    });
  }

  // Steps in the checklist of the other zones (fixtures.mjs pickZones).
  const copyCases = [
    { name: "to all others", steps: ["All", "Copy"], zones: ["Hall", "Den <b>"] },
    { name: "to one zone", steps: ["tick:Den <b>", "Copy"], zones: ["Den <b>"] },
    {
      name: "to one zone, by keyboard",
      steps: ["key:Space", "key:Tab", "key:Tab", "key:Tab", "key:Enter"],
      zones: ["Hall"],
    },
    { name: "with nothing ticked", steps: ["All", "None", "Copy", "key:Escape"], zones: [] },
    { name: "cancelled", steps: ["tick:Hall", "Cancel"], zones: [] },
    { name: "left with Escape", steps: ["All", "key:Escape"], zones: [] },
  ];
  for (const c of copyCases) {
    it("copy " + c.name, async () => {
      const { page, holder, prompts } = await schedulePage();
      try {
        await page.waitForSelector("#sched-table");
        await page.click('[data-sact="copy"]');
        assert.deepEqual(await pickList(page), ["Hall", "Den <b>"]);
        await pickZones(page, c.steps);
        if (c.zones.length) {
          // Each zone's save has its toast: wait for the last zone's, not the first.
          const last = c.zones.at(-1) + ": comfort levels saved";
          assert.equal(
            await toastText(page, new RegExp("^" + last.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))),
            last
          );
        }
        await settle(page, holder, c.zones.length);
        assert.deepEqual(
          holder.posted.map((p) => p.zone),
          c.zones
        );
        for (const p of holder.posted) assert.deepEqual(Object.keys(p.levels), ["monday", "sunday"]);
        assert.deepEqual(prompts, []);
        await page.locator("dialog.pickzones").waitFor({ state: "detached", timeout: 3000 });
        assert.equal(await page.evaluate(() => document.activeElement.dataset.sact), "copy");
      } finally {
        await page.close();
      }
    });
  }
});

describe("profiles against the simulator", () => {
  const profileNames = async (page) => page.$$eval("#profstrip [data-z]", (b) => b.map((x) => x.dataset.z));

  it("stores, applies, renames and deletes a profile", async () => {
    const page = await openPage(stack, { path: "/#profiles" });
    const answers = [];
    const asked = [];
    page.on(
      "dialog",
      (d) => (asked.push(d.message()), d.type() === "confirm" ? d.accept() : d.accept(answers.shift()))
    );
    try {
      await page.waitForFunction(
        () => document.body.dataset.tab === "profiles" && __brasolo.TabReady("profiles")
      );
      await page.click(".newprof summary");
      await page.click("#storeprof");
      assert.equal(await toastText(page, /name/), "Give the profile a name");
      await page.fill("#newprofname", "Winter <x>");
      await page.fill(
        '#newprof-table tr[data-day="monday"] input[data-level="wake"][data-part="time"]',
        "06:30"
      );
      await page.click("#storeprof");
      assert.equal(await toastText(page, /stored/), 'Profile "Winter <x>" stored');
      await page.waitForFunction(
        () => [...document.querySelectorAll("#profstrip [data-z]")].some((b) => b.dataset.z === "Winter <x>"),
        null,
        { timeout: 8000 }
      );
      await page.click('#profstrip [data-z="Winter <x>"]');
      assert.match(await page.textContent("#profiles"), /06:30/);

      const zones = Object.keys(
        (await stack.sim({ GET_LIVE_DATA: 0 })).devices.reduce((o, d) => ((o[d.ZONE_NAME] = 1), o), {})
      );
      await page.click('[data-pact="apply"]');
      assert.deepEqual((await pickList(page)).sort(), zones.slice().sort());
      await pickZones(page, ["All", "Apply"]);
      assert.equal(await toastText(page, /applied/), `Profile applied to ${zones.length} zone(s)`);
      await page.waitForFunction(
        (n) => document.querySelectorAll("#profiles .chip.warn").length === n,
        zones.length,
        { timeout: 8000 }
      );

      answers.push("Spring");
      await page.click('[data-pact="rename"]');
      assert.equal(await toastText(page, /renamed/), "Profile renamed");
      await page.waitForFunction(
        () => document.querySelector("#profiles h3").textContent.startsWith("Spring"),
        null,
        { timeout: 8000 }
      );

      await page.click('[data-pact="delete"]');
      assert.equal(await toastText(page, /deleted/), "Profile deleted");
      await page.waitForFunction(
        () => ![...document.querySelectorAll("#profstrip [data-z]")].some((b) => b.dataset.z === "Spring"),
        null,
        { timeout: 8000 }
      );
      assert.ok(!(await profileNames(page)).includes("Winter <x>"));
      assert.ok(
        asked.includes(
          'Delete stored profile "Spring"? Zones using it will keep their last-transferred schedule.'
        )
      );
    } finally {
      await page.close();
    }
  });
});

describe("profile rename", () => {
  const profiles = {
    0: { PROFILE_ID: 0, name: "Morning", info: {} },
    1: { PROFILE_ID: 1, name: "Evening", info: {} },
  };
  // After the rename and the next refresh, the profile shown.
  const cases = [
    {
      name: "refused by the hub",
      actionFail: "name taken",
      toast: "The change did not go through.",
      shown: "Evening",
    },
    { name: "done", toast: "Profile renamed", shown: "Late" },
  ];
  for (const c of cases) {
    it(c.name + ": the refresh after it shows " + c.shown, async () => {
      const { page, holder } = await statusPage(stack, statusBody([zone("Den")], { profiles }), {
        path: "/#profiles",
      });
      holder.actionFail = c.actionFail;
      holder.onAction = (b) => (holder.body.profiles[1].name = b.to);
      page.on("dialog", (d) => d.accept("Late"));
      try {
        await page.waitForFunction(
          () => document.body.dataset.tab === "profiles" && __brasolo.TabReady("profiles")
        );
        await page.click('#profstrip [data-z="Evening"]');
        await page.click('[data-pact="rename"]');
        assert.equal(await toastText(page, new RegExp(c.toast)), c.toast);
        await page.evaluate(() => __brasolo.LoadStatus(false));
        assert.equal(await page.$eval('#profstrip [aria-selected="true"]', (b) => b.dataset.z), c.shown);
        assert.match(await page.textContent("#profiles h3"), new RegExp("^" + c.shown + " #1"));
      } finally {
        await page.close();
      }
    });
  }
});

// Screenshots of the zone checklists go here when BRASOLO_SHOTS names a folder
// (for looking at).
const SHOTS = process.env.BRASOLO_SHOTS;
if (SHOTS) {
  describe("screenshots", () => {
    const profiles = { 0: { PROFILE_ID: 0, name: "Winter weekdays", info: {} } };
    for (const s of [
      { name: "desktop", width: 1280, height: 800 },
      { name: "phone", width: 390, height: 844 },
    ]) {
      it(`${s.name}: both checklists`, async () => {
        mkdirSync(SHOTS, { recursive: true });
        const { page } = await schedulePage();
        await page.setViewportSize(s);
        await page.waitForSelector("#sched-table");
        await page.click('[data-sact="copy"]');
        await pickZones(page, ["tick:Hall"]);
        await page.screenshot({ path: join(SHOTS, `copy-${s.name}.png`) });
        await page.close();
        const other = await statusPage(
          stack,
          statusBody([zone("Kitchen"), zone("Hall"), zone("Den <b>"), zone("Main bedroom")], { profiles }),
          { path: "/#profiles" }
        );
        await other.page.setViewportSize(s);
        await other.page.waitForFunction(
          () => document.body.dataset.tab === "profiles" && __brasolo.TabReady("profiles")
        );
        await other.page.click('[data-pact="apply"]');
        await pickZones(other.page, ["All"]);
        await other.page.screenshot({ path: join(SHOTS, `apply-${s.name}.png`) });
        await other.page.close();
      });
    }
  });
}
