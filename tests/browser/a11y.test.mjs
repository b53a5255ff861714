// Every page and tab checked by axe-core for the faults that shut someone out
// (serious and critical ones: a control without a name, text too faint to read,
// a broken role), at desktop and phone size. axe is put into the page by the
// browser itself (an init script, not a script element), so the page's content
// security policy still holds.
import assert from "node:assert/strict";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { startStack } from "./harness.mjs";

const AXE = join(resolve(import.meta.dirname, "..", ".."), "node_modules", "axe-core", "axe.min.js");
const PASSWORD = "warm-house-42";

// Each place: how to reach it, and what shows once it is drawn.
const TAB = (tab, ready) => ({ name: tab, tab, ready });
const PLACES = [
  TAB("overview", "#zonegrid .card"),
  TAB("zone", "#zonedetail .zonenow"),
  TAB("schedule", "#scheddetail table"),
  TAB("profiles", "#profiles .panel"),
  TAB("hub", "#hub-addr button"),
  TAB("history", "#histevents tbody tr"),
  TAB("insights", "#insights .panel"),
  TAB("host", "#host-gauges .gauge"),
  TAB("phone", "#phonedetail h3"),
  TAB("advanced", "#signinpanel:not([hidden])"),
  TAB("alerts", "#alertsettings"),
  { name: "sign-in page", path: "/signin", ready: "#password" },
  { name: "phone page", path: "/phone", ready: "h1" },
];
const SIZES = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];

let stack;
// Changes need the password, so that the sign-in page is there as well.
before(
  async () => (stack = await startStack({ zones: 3, password: PASSWORD, config: { access: "changes" } }))
);
after(async () => stack && (await stack.stop()));

// The serious and critical findings on the page as it is now, one line each.
async function findings(page) {
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")} (${v.help})`));
  });
}

describe("accessibility", () => {
  for (const size of SIZES) {
    it(`no serious findings on any page at ${size.width} × ${size.height}`, async () => {
      const page = await stack.context.newPage();
      await page.setViewportSize(size);
      // A tab fades in as it opens; contrast read halfway through would be wrong.
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.addInitScript({ path: AXE });
      const found = [];
      try {
        await page.goto(stack.base + "/");
        await page.waitForFunction(() => window.__brasolo?.Status() != null);
        for (const p of PLACES) {
          // The tabs come first, all in the one dashboard page.
          if (p.tab) await page.evaluate((t) => __brasolo.SwitchTab(t), p.tab);
          else await page.goto(stack.base + p.path);
          await page.waitForSelector(p.ready, { timeout: 8000 });
          for (const f of await findings(page)) found.push(`${p.name}: ${f}`);
        }
        assert.deepEqual(found, []);
      } finally {
        await page.close();
      }
    });
  }
});

describe("keyboard", () => {
  // One page for these: each case starts from the focus it sets.
  let page;
  before(async () => {
    page = await stack.context.newPage();
    await page.goto(stack.base + "/");
    await page.waitForFunction(() => window.__brasolo?.Status() != null);
  });
  after(() => page?.close());

  // A key pressed on the tab at `from` (its place in the list): the place of the
  // tab that has the focus and is picked afterwards.
  const cases = [
    { list: "#tabs", from: 0, key: "ArrowRight", to: 1 },
    { list: "#tabs", from: 0, key: "ArrowLeft", to: 9 },
    { list: "#tabs", from: 4, key: "Home", to: 0 },
    { list: "#tabs", from: 4, key: "End", to: 9 },
    { list: "#zonestrip", from: 0, key: "ArrowRight", to: 1 },
  ];
  for (const c of cases) {
    it(`${c.key} in ${c.list} moves from tab ${c.from} to ${c.to} and picks it`, async () => {
      await page.evaluate(() => __brasolo.SwitchTab("zone"));
      await page.locator(`${c.list} [role="tab"]`).nth(c.from).focus();
      await page.keyboard.press(c.key);
      const got = await page.evaluate((list) => {
        const tabs = [...document.querySelectorAll(`${list} [role="tab"]`)];
        const where = (pick) => tabs.flatMap((t, i) => (pick(t) ? [i] : []));
        return {
          focus: tabs.indexOf(document.activeElement),
          picked: where((t) => t.getAttribute("aria-selected") === "true"),
          // Only the picked tab is in the Tab order.
          inOrder: where((t) => t.tabIndex === 0),
        };
      }, c.list);
      assert.deepEqual(got, { focus: c.to, picked: [c.to], inOrder: [c.to] });
    });
  }

  it("shows where the focus is, on buttons and fields alike", async () => {
    await page.evaluate(() => __brasolo.SwitchTab("zone"));
    const outlines = [];
    for (const sel of ["#zd-set", "#zd-profile", "#zd-up", "#backzones"]) {
      await page.focus(sel);
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      outlines.push(
        await page.evaluate(() => {
          const st = getComputedStyle(document.activeElement);
          return [document.activeElement.id, st.outlineStyle !== "none" && parseFloat(st.outlineWidth) >= 2];
        })
      );
    }
    assert.deepEqual(outlines, [
      ["zd-set", true],
      ["zd-profile", true],
      ["zd-up", true],
      ["backzones", true],
    ]);
  });

  it("toasts are read out, a failure at once", async () => {
    const said = [];
    for (const isErr of [true, false]) {
      said.push(
        await page.evaluate((e) => {
          __brasolo.Toast("Saved", e);
          const t = document.querySelector("#toast");
          return [e, t.getAttribute("role"), t.getAttribute("aria-live")];
        }, isErr)
      );
    }
    assert.deepEqual(said, [
      [true, "alert", "assertive"],
      [false, "status", "polite"],
    ]);
  });
});
