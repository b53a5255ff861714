// The week as day strips against the simulator: a boundary dragged by mouse and by
// finger, or moved with the keys, is what Save sends to the hub; it stops at its
// neighbours; a band's stepper and a level turned off and on; levels out of order
// are refused with a message; a day copied to others; drafts kept over a reload;
// a stored profile shaped on its strips; the whole house's day with every zone; and
// axe-core on these views at phone and desktop size.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { fakeApi, statusBody, zone } from "./fixtures.mjs";
import { finger, openPage, startStack, toastText } from "./harness.mjs";

const AXE = join(resolve(import.meta.dirname, "..", ".."), "node_modules", "axe-core", "axe.min.js");
const DAYS = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"];

let stack;
// A touch screen, so that a finger can drag as well as the mouse.
before(async () => (stack = await startStack({ zones: 3, device: { hasTouch: true } })));
after(async () => stack && (await stack.stop()));

const hhmm = (m) => String(Math.floor(m / 60)).padStart(2, "0") + ":" + String(m % 60).padStart(2, "0");
const minutes = (t) => Number(t.slice(0, 2)) * 60 + Number(t.slice(3));
const strip = (day) => `#sched-strips .daystrip[data-day="${day}"]`;
const handle = (day, level) => `${strip(day)} .ds-handle[data-level="${level}"]`;
const field = (day, level, part) =>
  `#sched-table tr[data-day="${day}"] input[data-level="${level}"][data-part="${part}"]`;

// The simulator's comfort levels for `zone` now.
async function hubLevels(zone) {
  return (await stack.sim({ READ_COMFORT_LEVELS: [zone] }))[zone];
}

// The Schedules tab showing the first zone's week (seven days: the simulator's
// format); its name and the hub's levels as they were.
async function weekPage({ width = 1280, height = 800 } = {}) {
  const page = await openPage(stack, { width, height, path: "/#schedule" });
  await page.waitForFunction(
    () => document.body.dataset.tab === "schedule" && __brasolo.TabReady("schedule")
  );
  await page.waitForSelector(handle("monday", "wake"));
  const zone = await page.$eval('#schedstrip [aria-selected="true"]', (b) => b.dataset.z);
  return { page, zone, was: await hubLevels(zone) };
}

// The point of `minute` on a day's strip, at its middle height.
async function pointOf(page, day, minute) {
  const box = await page.locator(`${strip(day)} .ds-track`).boundingBox();
  return { x: box.x + (box.width * minute) / 1440, y: box.y + box.height / 2 };
}

async function centreOf(page, sel) {
  const b = await page.locator(sel).boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

// Saves and waits for the hub to have taken it.
async function save(page, zone) {
  await page.click('[data-sact="save"]');
  assert.equal(await toastText(page, /saved|Nothing/), zone + ": comfort levels saved");
  await page.waitForFunction(() => __brasolo.Changing() === 0, null, { timeout: 10000 });
}

// `was` with `changes` ([day, level, index, value]) made.
function changed(was, changes) {
  const want = structuredClone(was);
  for (const [day, level, i, v] of changes) want[day][level][i] = v;
  return want;
}

const drags = {
  mouse: async (page, from, to) => {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await page.mouse.up();
  },
  touch: async (page, from, to) => (await finger(page)).drag(from, to),
};

describe("a strip for each day of the format", () => {
  // The hub's clock of statusBody(): Tuesday 22:13.
  const DAY = (leave) => ({ wake: ["06:30", 21], leave, return: ["17:00", 20.5], sleep: ["22:30", 16] });
  const week = (days) =>
    Object.fromEntries(days.map((d) => [d, DAY(d === "sunday" ? ["24:00", 17] : ["08:30", 17])]));
  const cases = [
    {
      format: 2,
      comfort: week(DAYS),
      labels: ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"],
      today: "tuesday",
      copies: ["monday", "saturday"],
    },
    {
      format: 1,
      comfort: week(["monday", "sunday"]),
      labels: ["Weekdays (Mon–Fri)", "Weekend (Sat–Sun)"],
      today: "monday",
      copies: [],
    },
    { format: 4, comfort: week(["monday"]), labels: ["Monday"], today: "monday", copies: [] },
  ];
  for (const c of cases)
    it(`format ${c.format}: ${c.labels.length} strips, the hub's time on today's, an off level absent`, async () => {
      const page = await stack.context.newPage();
      await page.setViewportSize({ width: 1280, height: 800 });
      await fakeApi(page, { body: statusBody([zone("Kitchen")], { system: { FORMAT: c.format } }) });
      await page.route("**/api/zone*", (r) =>
        r.fulfill({ json: { comfort: { Kitchen: c.comfort }, timer0: {} } })
      );
      try {
        await page.goto(stack.base + "/#schedule");
        await page.waitForSelector("#sched-strips .daystrip");
        assert.deepEqual(
          await page.$$eval("#sched-strips .daystrip", (s) => s.map((x) => x.getAttribute("aria-label"))),
          c.labels
        );
        assert.deepEqual(
          await page.$$eval("#sched-strips .daystrip:has(.ds-nowline)", (s) => s.map((x) => x.dataset.day)),
          [c.today]
        );
        assert.equal(
          await page.getAttribute(`${strip(c.today)} .ds-band.now`, "aria-label"),
          "Return, 17:00 to 22:30, 20.5°, in force now"
        );
        assert.deepEqual(
          await page.$$eval("#sched-strips .daystrip:has([data-ws=copy])", (s) =>
            s.map((x) => x.dataset.day)
          ),
          c.copies
        );
        const last = Object.keys(c.comfort).at(-1);
        const off = last === "sunday" ? ["leave"] : [];
        assert.deepEqual(
          await page.$$eval(`${strip(last)} [data-ws="on"]`, (b) => b.map((x) => x.dataset.level)),
          off
        );
        for (const l of off) {
          assert.equal(
            await page.locator(`${strip(last)} .ds-band:not(.carry)[data-level="${l}"]`).count(),
            0
          );
          assert.equal(await page.locator(handle(last, l)).count(), 0);
        }
      } finally {
        await page.close();
      }
    });
});

describe("dragging a boundary", () => {
  const cases = [
    { by: "mouse", day: "tuesday", level: "return", to: 18 * 60 + 40 },
    { by: "touch", day: "thursday", level: "wake", to: 7 * 60 + 10, phone: true },
  ];
  for (const c of cases)
    it(`by ${c.by}: ${c.day} ${c.level} to ${hhmm(c.to)} is what the hub gets`, async () => {
      const size = c.phone ? { width: 390, height: 844 } : {};
      const { page, zone, was } = await weekPage(size);
      try {
        const sel = handle(c.day, c.level);
        await page.locator(sel).scrollIntoViewIfNeeded();
        await drags[c.by](page, await centreOf(page, sel), await pointOf(page, c.day, c.to));
        assert.equal(await page.getAttribute(sel, "aria-valuetext"), hhmm(c.to));
        assert.equal(await page.inputValue(field(c.day, c.level, "time")), hhmm(c.to));
        await save(page, zone);
        assert.deepEqual(await hubLevels(zone), changed(was, [[c.day, c.level, 0, hhmm(c.to)]]));
      } finally {
        await page.close();
      }
    });

  // Dragged far past a neighbour, the handle stops a step short of it.
  const stops = [
    { level: "wake", toward: 1439, stopAt: (d) => minutes(d.leave[0]) - 10 },
    { level: "leave", toward: 0, stopAt: (d) => minutes(d.wake[0]) + 10 },
    { level: "sleep", toward: 1439, stopAt: () => 1430 },
  ];
  for (const c of stops)
    it(`${c.level} stops before its neighbour`, async () => {
      const { page, was } = await weekPage();
      try {
        const sel = handle("wednesday", c.level);
        await drags.mouse(page, await centreOf(page, sel), await pointOf(page, "wednesday", c.toward));
        const want = hhmm(c.stopAt(was.wednesday));
        assert.equal(await page.getAttribute(sel, "aria-valuetext"), want);
        assert.equal(await page.inputValue(field("wednesday", c.level, "time")), want);
      } finally {
        await page.close();
      }
    });

  it("a drag in progress shows the time and moves the bands either side", async () => {
    const { page, was } = await weekPage();
    try {
      const sel = handle("monday", "leave");
      const from = await centreOf(page, sel);
      const to = await pointOf(page, "monday", minutes(was.monday.leave[0]) + 60);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(to.x, to.y, { steps: 5 });
      const want = hhmm(minutes(was.monday.leave[0]) + 60);
      assert.equal(await page.textContent(`${sel} .ds-tip`), want);
      const bands = await page.$$eval(`${strip("monday")} .ds-band`, (b) =>
        b.map((x) => ({ level: x.dataset.level, right: x.getBoundingClientRect().right }))
      );
      const wake = bands.find((b) => b.level === "wake");
      assert.ok(
        Math.abs(wake.right - to.x) < 3,
        `the wake band ends at the pointer (${wake.right} ≠ ${to.x})`
      );
      // Nothing typed into the table until the handle is let go.
      assert.equal(await page.inputValue(field("monday", "leave", "time")), was.monday.leave[0]);
      await page.mouse.up();
      assert.equal(await page.inputValue(field("monday", "leave", "time")), want);
    } finally {
      await page.close();
    }
  });
});

describe("keys on a boundary", () => {
  const cases = [
    { keys: ["ArrowRight", "ArrowRight", "ArrowUp"], by: 30 },
    { keys: ["ArrowLeft", "ArrowDown"], by: -20 },
    { keys: ["PageUp"], by: 60 },
    { keys: ["End"], to: (d) => minutes(d.sleep[0]) - 10 },
    { keys: ["Home"], to: (d) => minutes(d.leave[0]) + 10 },
  ];
  for (const c of cases)
    it(`return moved by ${c.keys.join(", ")}`, async () => {
      const { page, zone, was } = await weekPage();
      try {
        const sel = handle("friday", "return");
        await page.focus(sel);
        for (const k of c.keys) await page.keyboard.press(k);
        const want = hhmm(c.to ? c.to(was.friday) : minutes(was.friday.return[0]) + c.by);
        // The handle keeps the focus as the strip is drawn again.
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-valuetext")), want);
        assert.equal(await page.getAttribute(sel, "role"), "slider");
        assert.equal(await page.getAttribute(sel, "aria-valuenow"), String(minutes(want)));
        await save(page, zone);
        assert.deepEqual(await hubLevels(zone), changed(was, [["friday", "return", 0, want]]));
      } finally {
        await page.close();
      }
    });

  it("each band reads its level, its times and its temperature", async () => {
    const { page, was } = await weekPage();
    try {
      const said = await page.$$eval(`${strip("tuesday")} .ds-band:not(.carry)`, (b) =>
        b.map((x) => x.getAttribute("aria-label").replace(", in force now", ""))
      );
      const d = was.tuesday;
      const on = ["wake", "leave", "return", "sleep"].filter((l) => d[l][0] !== "24:00");
      assert.deepEqual(
        said,
        on.map((l, i) => {
          const end = i + 1 < on.length ? d[on[i + 1]][0] : "24:00";
          return `${l[0].toUpperCase() + l.slice(1)}, ${d[l][0]} to ${end}, ${d[l][1]}°`;
        })
      );
    } finally {
      await page.close();
    }
  });
});

describe("a band's stepper", () => {
  it("warmer twice, cooler once: half a degree up; a level off and back on", async () => {
    const { page, zone, was } = await weekPage();
    try {
      await page.click(`${strip("saturday")} .ds-band[data-level="return"]`);
      for (const b of ["up", "up", "down"]) await page.click(`${strip("saturday")} [data-ws="${b}"]`);
      assert.equal(
        await page.inputValue(field("saturday", "return", "temp")),
        String(was.saturday.return[1] + 0.5)
      );
      await page.click(`${strip("saturday")} [data-ws="off"]`);
      assert.equal(await page.locator(handle("saturday", "return")).count(), 0);
      assert.equal(await page.inputValue(field("saturday", "return", "time")), "");
      await save(page, zone);
      assert.deepEqual(
        await hubLevels(zone),
        changed(was, [
          ["saturday", "return", 0, "24:00"],
          ["saturday", "return", 1, was.saturday.return[1] + 0.5],
        ])
      );
      await page.click(`${strip("saturday")} [data-ws="on"][data-level="return"]`);
      const back = await page.getAttribute(handle("saturday", "return"), "aria-valuetext");
      const after = await hubLevels(zone);
      const lo = ["wake", "leave"].map((l) => after.saturday[l][0]).filter((t) => t !== "24:00");
      assert.ok(back > lo.at(-1) && back < after.saturday.sleep[0], `${back} between its neighbours`);
    } finally {
      await page.close();
    }
  });

  it("Enter on a boundary opens its level's stepper, and Enter on + warms it", async () => {
    const { page, was } = await weekPage();
    try {
      await page.focus(handle("thursday", "sleep"));
      await page.keyboard.press("Enter");
      assert.equal(
        await page.evaluate(() => document.activeElement.getAttribute("aria-label")),
        "Sleep warmer"
      );
      await page.keyboard.press("Enter");
      assert.equal(
        await page.inputValue(field("thursday", "sleep", "temp")),
        String(was.thursday.sleep[1] + 0.5)
      );
    } finally {
      await page.close();
    }
  });

  it("the temperature stays within the set-point limits", async () => {
    const { page } = await weekPage();
    try {
      await page.click(`${strip("monday")} .ds-band[data-level="leave"]`);
      await page.fill(field("monday", "leave", "temp"), "34.5");
      for (let i = 0; i < 3; i++) await page.click(`${strip("monday")} [data-ws="up"]`);
      assert.equal(await page.inputValue(field("monday", "leave", "temp")), "35");
      await page.fill(field("monday", "leave", "temp"), "5.5");
      for (let i = 0; i < 3; i++) await page.click(`${strip("monday")} [data-ws="down"]`);
      assert.equal(await page.inputValue(field("monday", "leave", "temp")), "5");
    } finally {
      await page.close();
    }
  });
});

describe("levels out of order", () => {
  const cases = [
    {
      name: "wake after leave",
      fill: [["monday", "wake", "09:00"]],
      says: (d) => `Monday: Leave at ${d.monday.leave[0]} is not after Wake at 09:00;`,
    },
    {
      name: "sleep at the same time as return",
      fill: [["sunday", "sleep", "RETURN"]],
      says: (d) => `Sunday: Sleep at ${d.sunday.return[0]} is not after Return at ${d.sunday.return[0]};`,
    },
  ];
  for (const c of cases)
    it(`${c.name}: marked, said, and nothing sent`, async () => {
      const { page, zone, was } = await weekPage();
      const posts = [];
      page.on("request", (r) => r.url().endsWith("/api/action") && posts.push(r));
      try {
        for (const [day, level, t] of c.fill)
          await page.fill(field(day, level, "time"), t === "RETURN" ? was[day].return[0] : t);
        await page.click('[data-sact="save"]');
        assert.equal(await toastText(page, /Nothing/), "Nothing was sent: some fields need a look.");
        const said = await page.textContent("#sched-problems");
        assert.ok(said.includes(c.says(was)), said);
        assert.equal(await page.locator('#sched-table input[aria-invalid="true"]').count(), 1);
        const day = c.fill[0][0];
        assert.match(await page.textContent(strip(day)), /out of order/);
        await page.waitForTimeout(300);
        assert.equal(posts.length, 0);
        assert.deepEqual(await hubLevels(zone), was);
      } finally {
        await page.close();
      }
    });
});

describe("copying a day", () => {
  const cases = [
    { from: "monday", to: ["tuesday", "wednesday", "thursday", "friday"] },
    { from: "saturday", to: ["sunday"] },
  ];
  for (const c of cases)
    it(`${c.from} to ${c.to.join(", ")} with one tap`, async () => {
      const { page, zone, was } = await weekPage();
      try {
        await page.focus(handle(c.from, "wake"));
        await page.keyboard.press("ArrowLeft");
        await page.click(`${strip(c.from)} [data-ws="copy"]`);
        await save(page, zone);
        const got = await hubLevels(zone);
        const wake = hhmm(minutes(was[c.from].wake[0]) - 10);
        for (const day of DAYS) {
          const want =
            c.to.includes(day) || day === c.from
              ? { ...was[c.from], wake: [wake, was[c.from].wake[1]] }
              : was[day];
          assert.deepEqual(got[day], want, day);
        }
      } finally {
        await page.close();
      }
    });
});

describe("drafts", () => {
  it("a drag is kept over a reload and another zone, and Save sends it", async () => {
    const { page, zone, was } = await weekPage();
    try {
      const sel = handle("sunday", "sleep");
      await page.locator(sel).scrollIntoViewIfNeeded();
      const to = minutes(was.sunday.sleep[0]) - 30;
      await drags.mouse(page, await centreOf(page, sel), await pointOf(page, "sunday", to));
      const other = await page.$$eval("#schedstrip [data-z]", (b) => b[1].dataset.z);
      await page.click(`#schedstrip [data-z="${other}"]`);
      await page.waitForSelector(`[data-sact="save"]:text-is("Save to ${other}")`);
      await page.reload();
      await page.waitForFunction(() => __brasolo?.Status() != null && __brasolo.TabReady("schedule"));
      await page.click(`#schedstrip [data-z="${zone}"]`);
      await page.waitForSelector(`[data-sact="save"]:text-is("Save to ${zone}")`);
      assert.equal(await page.getAttribute(sel, "aria-valuetext"), hhmm(to));
      assert.equal(await page.isVisible("#sched-draft"), true);
      // The whole house shows the hub's levels, the zone with a draft marked.
      const marked = async () => {
        await page.click('[data-smode="house"]');
        await page.waitForSelector("#houseday .daystrip");
        const names = await page.$$eval("#houseday .daystrip:has(.chip.warn)", (s) =>
          s.map((x) => x.dataset.day)
        );
        await page.click(`#houseday [data-room="${zone}"]`);
        await page.waitForSelector(`[data-sact="save"]:text-is("Save to ${zone}")`);
        return names;
      };
      assert.deepEqual(await marked(), [zone]);
      await save(page, zone);
      assert.deepEqual(await hubLevels(zone), changed(was, [["sunday", "sleep", 0, hhmm(to)]]));
      assert.deepEqual(await marked(), []);
    } finally {
      await page.close();
    }
  });
});

describe("a stored profile", () => {
  it("is shaped on the strips and stored as they show it", async () => {
    const page = await openPage(stack, { path: "/#profiles" });
    try {
      await page.waitForFunction(
        () => document.body.dataset.tab === "profiles" && __brasolo.TabReady("profiles")
      );
      await page.click(".newprof summary");
      const day = (await page.$$eval("#newprof-strips .daystrip", (s) => s.map((x) => x.dataset.day)))[0];
      const ns = `#newprof-strips .daystrip[data-day="${day}"]`;
      for (const l of ["wake", "sleep"]) await page.click(`${ns} [data-ws="on"][data-level="${l}"]`);
      await page.focus(`${ns} .ds-handle[data-level="wake"]`);
      for (const k of ["ArrowRight", "ArrowRight", "ArrowRight"]) await page.keyboard.press(k);
      await page.click(`${ns} .ds-band[data-level="wake"]`);
      await page.click(`${ns} [data-ws="up"]`);
      await page.fill("#newprofname", "Strips");
      await page.click("#storeprof");
      assert.equal(await toastText(page, /stored/), 'Profile "Strips" stored');
      await page.waitForFunction(
        () => Object.values(__brasolo.Status().profiles || {}).some((p) => p && p.name === "Strips"),
        null,
        { timeout: 8000 }
      );
      const info = await page.evaluate(
        () => Object.values(__brasolo.Status().profiles).find((p) => p && p.name === "Strips").info
      );
      assert.deepEqual(info[day].wake, ["07:00", 16.5]);
      assert.deepEqual(info[day].sleep, ["22:30", 16]);
      assert.equal(info[day].leave[0], "24:00");
      // The stored profile is drawn as strips too.
      await page.click('#profstrip [data-z="Strips"]');
      assert.ok(
        (await page.$$eval("#profiles .ds-band", (b) => b.map((x) => x.getAttribute("aria-label")))).includes(
          "Wake, 07:00 to 22:30, 16.5°"
        )
      );
    } finally {
      await page.close();
    }
  });
});

describe("the whole house", () => {
  let big;
  before(async () => (big = await startStack({ zones: 32 })));
  after(async () => big && (await big.stop()));

  it("lists every zone for the chosen day on a phone, with no sideways scroll; a tap opens a zone's week", async () => {
    const page = await openPage(big, { width: 390, height: 844, path: "/#schedule" });
    try {
      await page.waitForFunction(() => __brasolo.TabReady("schedule"));
      await page.click('[data-smode="house"]');
      await page.waitForSelector("#houseday .daystrip", { timeout: 15000 });
      const live = await big.sim({ GET_LIVE_DATA: 0 });
      const names = live.devices.map((d) => d.ZONE_NAME);
      assert.equal(names.length, 32);
      assert.deepEqual(
        (await page.$$eval("#houseday .daystrip", (s) => s.map((x) => x.dataset.day))).sort(),
        names.slice().sort()
      );
      // The hub's today is chosen and carries the time line; another day has none.
      const today = (Math.floor(live.HUB_TIME / 86400) + 3) % 7;
      assert.equal(await page.getAttribute(`[data-hday="${today}"]`, "aria-pressed"), "true");
      assert.equal(await page.locator("#houseday .ds-nowline").count(), 32);
      await page.click(`[data-hday="${(today + 1) % 7}"]`);
      assert.equal(await page.locator("#houseday .ds-nowline").count(), 0);
      assert.equal(await page.locator("#houseday .daystrip").count(), 32);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth));
      const pick = names[20];
      await page.click(`#houseday [data-room="${pick}"]`);
      await page.waitForSelector(`[data-sact="save"]:text-is("Save to ${pick}")`);
      assert.equal(await page.isHidden("#houseday"), true);
    } finally {
      await page.close();
    }
  });
});

describe("accessibility of the strips", () => {
  for (const size of [
    { width: 1280, height: 800 },
    { width: 390, height: 844 },
  ])
    it(`axe finds nothing serious at ${size.width} × ${size.height}`, async () => {
      const page = await stack.context.newPage();
      await page.setViewportSize(size);
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.addInitScript({ path: AXE });
      const found = [];
      const check = async (where) => {
        const r = await page.evaluate(async () => {
          const v = await window.axe.run(document, { resultTypes: ["violations"] });
          return v.violations
            .filter((x) => x.impact === "serious" || x.impact === "critical")
            .flatMap((x) => x.nodes.map((n) => `${x.id}: ${n.target.join(" ")} (${x.help})`));
        });
        found.push(...r.map((f) => where + ": " + f));
      };
      try {
        await page.goto(stack.base + "/#schedule");
        await page.waitForSelector(handle("monday", "wake"));
        await page.click(`${strip("monday")} .ds-band[data-level="leave"]`);
        await page.locator("details.rawsys summary").click();
        await check("week");
        await page.click('[data-smode="house"]');
        await page.waitForSelector("#houseday .daystrip");
        await check("house");
        await page.click('[data-smode="zone"]');
        await page.evaluate(() => __brasolo.SwitchTab("profiles"));
        await page.click(".newprof summary");
        await page.click('#newprof-strips [data-ws="on"][data-level="wake"]');
        await check("profiles");
      } finally {
        await page.close();
      }
      assert.deepEqual(found, []);
    });
});

// Pictures of the week, a drag under way, a stepper open and the whole house go here
// when BRASOLO_SHOTS names a folder (for looking at).
const SHOTS = process.env.BRASOLO_SHOTS;
if (SHOTS)
  describe("screenshots", () => {
    for (const s of [
      { name: "desktop", width: 1280, height: 800 },
      { name: "phone", width: 390, height: 844 },
    ])
      it(`${s.name}: week, drag, stepper, house`, async () => {
        mkdirSync(SHOTS, { recursive: true });
        const shot = (what) => page.screenshot({ path: join(SHOTS, `strips-${what}-${s.name}.png`) });
        const { page } = await weekPage(s);
        try {
          await page.evaluate(() => document.fonts.ready);
          await shot("week");
          const sel = handle("wednesday", "return");
          await page.locator(strip("wednesday")).scrollIntoViewIfNeeded();
          const from = await centreOf(page, sel);
          await page.mouse.move(from.x, from.y);
          await page.mouse.down();
          await page.mouse.move(from.x + 40, from.y, { steps: 5 });
          await shot("drag");
          await page.mouse.up();
          await page.click(`${strip("tuesday")} .ds-band[data-level="leave"]`);
          await shot("stepper");
          await page.click('[data-smode="house"]');
          await page.waitForSelector("#houseday .daystrip");
          await shot("house");
        } finally {
          await page.close();
        }
      });
  });
