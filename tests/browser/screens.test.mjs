// Saves a screenshot of every tab at desktop and phone widths against the
// simulator (test-results/tab-<name>-<width>.png), for a person to look at, and
// checks that no tab throws while drawing or leaves the page wider than the window.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openPage, screenshot, startStack } from "./harness.mjs";

const TABS = ["overview", "zone", "schedule", "profiles", "hub", "history", "host", "phone", "advanced"];
let stack;
before(async () => (stack = await startStack({ zones: 4 })));
after(async () => stack && (await stack.stop()));

describe("every tab", () => {
  for (const width of [1440, 390]) {
    it(`draws at ${width} px`, async () => {
      const page = await openPage(stack, { width, height: 900 });
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      try {
        for (const tab of TABS) {
          await page.evaluate((t) => __brasolo.SwitchTab(t), tab);
          await page.waitForTimeout(700);
          await screenshot(page, `tab-${tab}-${width}`);
          const wide = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(wide <= 1, `${tab} is ${wide} px wider than the window`);
        }
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  }
});
