// The tab bar at every width: no label cut and no tab off-screen; on a phone the
// everyday views in a bar that never scrolls, and the technical ones under "More".
import assert from "node:assert/strict";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { openPage, screenshot, startStack } from "./harness.mjs";

const AXE = join(resolve(import.meta.dirname, "..", ".."), "node_modules", "axe-core", "axe.min.js");
const ALL = [
  "overview",
  "zone",
  "schedule",
  "profiles",
  "hub",
  "history",
  "insights",
  "host",
  "phone",
  "advanced",
];
const EVERYDAY = ["overview", "zone", "schedule", "history", "more"];
const UNDER_MORE = ["Profiles", "Hub", "Insights", "Host", "Phone link", "Advanced"];

let stack;
before(async () => (stack = await startStack({ zones: 3 })));
after(async () => stack && (await stack.stop()));

// What the bar shows: each visible button's name, whether its label is cut, and
// whether it lies outside the window or outside what the bar shows of itself.
const bar = (page) =>
  page.evaluate(() => {
    const nav = document.querySelector("#tabs");
    const box = nav.getBoundingClientRect();
    return {
      scrolls: nav.scrollWidth > nav.clientWidth,
      pageWider: document.documentElement.scrollWidth > innerWidth,
      buttons: [...document.querySelectorAll("#tabs [role=tab], #morebtn")]
        .filter((b) => b.getClientRects().length)
        .map((b) => {
          const r = b.getBoundingClientRect();
          const inNav = b.id === "morebtn" || (r.left >= box.left - 0.5 && r.right <= box.right + 0.5);
          return {
            name: b.dataset.tab || "more",
            cut: b.scrollWidth > b.clientWidth,
            off: r.left < 0 || r.right > innerWidth || !inNav,
          };
        }),
    };
  });

describe("tab bar", () => {
  const cases = [
    { width: 320, shown: EVERYDAY },
    { width: 390, shown: EVERYDAY },
    { width: 768, shown: EVERYDAY },
    { width: 1024, shown: ALL },
    { width: 1366, shown: ALL },
    { width: 1441, shown: ALL },
  ];
  for (const c of cases) {
    it(`at ${c.width} px shows ${c.shown.length} buttons, none cut or off-screen`, async () => {
      const page = await openPage(stack, { width: c.width, height: 800 });
      try {
        await page.evaluate(() => document.fonts.ready);
        const got = await bar(page);
        assert.deepEqual(
          got.buttons.map((b) => b.name),
          c.shown
        );
        assert.deepEqual(
          got.buttons.filter((b) => b.cut || b.off),
          []
        );
        assert.equal(got.scrolls, false, "the bar scrolls sideways");
        assert.equal(got.pageWider, false, "the page is wider than the window");
      } finally {
        await page.close();
      }
    });
  }

  it("on a phone, the technical views are one tap away under More", async () => {
    const page = await openPage(stack, { width: 390, height: 844 });
    try {
      const more = page.locator("#morebtn");
      assert.equal(await more.getAttribute("aria-expanded"), "false");
      assert.equal(await page.locator("#moremenu").isVisible(), false);
      await more.click();
      assert.equal(await more.getAttribute("aria-expanded"), "true");
      assert.deepEqual(await page.locator("#moremenu button").allTextContents(), UNDER_MORE);
      await page.locator("#moremenu button", { hasText: "Hub" }).click();
      const got = await page.evaluate(() => ({
        tab: document.body.dataset.tab,
        shown: getComputedStyle(document.querySelector("#tab-hub")).display !== "none",
        open: document.querySelector("#morebtn").getAttribute("aria-expanded"),
        menu: !document.querySelector("#moremenu").hidden,
        // "More" and its entry show where the household is.
        moreChosen: getComputedStyle(document.querySelector("#morebtn")).fontWeight,
        current: [...document.querySelectorAll("#moremenu [aria-current=page]")].map((b) => b.dataset.goto),
      }));
      assert.deepEqual(got, {
        tab: "hub",
        shown: true,
        open: "false",
        menu: false,
        moreChosen: "600",
        current: ["hub"],
      });
      await page.locator("#tabs [data-tab=overview]").click();
      assert.notEqual(await more.evaluate((b) => getComputedStyle(b).fontWeight), "600");
      // A tap elsewhere closes an open menu.
      await more.click();
      await page.mouse.click(200, 600);
      assert.equal(await more.getAttribute("aria-expanded"), "false");
    } finally {
      await page.close();
    }
  });

  it("the More menu works from the keyboard, and Escape closes it", async () => {
    const page = await openPage(stack, { width: 390, height: 844 });
    try {
      const focused = () => page.evaluate(() => document.activeElement.textContent.trim());
      await page.focus("#morebtn");
      await page.keyboard.press("Enter");
      assert.equal(await focused(), "Profiles");
      await page.keyboard.press("ArrowDown");
      assert.equal(await focused(), "Hub");
      await page.keyboard.press("Tab");
      assert.equal(await focused(), "Insights");
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#morebtn").getAttribute("aria-expanded"), "false");
      assert.equal(await page.locator("#moremenu").isVisible(), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), "morebtn");
      // Enter on an entry opens its view.
      await page.keyboard.press("Enter");
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      assert.equal(await page.evaluate(() => document.body.dataset.tab), "advanced");
    } finally {
      await page.close();
    }
  });

  it("on a phone every view still opens by name and by deep link", async () => {
    const page = await openPage(stack, { width: 390, height: 844, path: "/#phone" });
    try {
      await page.waitForFunction(() => document.body.dataset.tab === "phone");
      for (const tab of ALL) {
        await page.evaluate((t) => __brasolo.SwitchTab(t), tab);
        const shown = await page.evaluate(() =>
          [...document.querySelectorAll("main > section")]
            .filter((s) => getComputedStyle(s).display !== "none")
            .map((s) => s.id)
        );
        assert.deepEqual(shown, ["tab-" + tab]);
      }
    } finally {
      await page.close();
    }
  });

  it("has no serious accessibility findings with the More menu open", async () => {
    const page = await stack.context.newPage();
    try {
      await page.setViewportSize({ width: 390, height: 844 });
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.addInitScript({ path: AXE });
      await page.goto(stack.base + "/");
      await page.waitForFunction(() => window.__brasolo?.Status() != null);
      await page.click("#morebtn");
      const found = await page.evaluate(async () => {
        const r = await window.axe.run(".topbar", { resultTypes: ["violations"] });
        return r.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}`));
      });
      assert.deepEqual(found, []);
    } finally {
      await page.close();
    }
  });

  it("draws the overview and the More menu at phone, tablet and desktop size", async () => {
    for (const [width, height] of [
      [390, 844],
      [768, 1024],
      [1366, 900],
    ]) {
      const page = await openPage(stack, { width, height });
      try {
        await page.emulateMedia({ reducedMotion: "reduce" });
        await screenshot(page, `navbar-${width}-overview`);
        if (await page.locator("#morebtn").isVisible()) {
          await page.click("#morebtn");
          await screenshot(page, `navbar-${width}-more`);
        }
      } finally {
        await page.close();
      }
    }
  });
});
