// Saves a screenshot of every tab at desktop and phone widths against the
// simulator (test-results/tab-<name>-<width>.png), for a person to look at, and
// checks that no tab throws while drawing or leaves the page wider than the window,
// and that the page runs under its content security policy (every stack fails on a
// violation when it stops; here the policy is also shown to be in force).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openPage, screenshot, startStack } from "./harness.mjs";

const TABS = [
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

describe("content security policy", () => {
  it("is sent with the page, refuses a script that is not the dashboard's own, and every tab runs under it", async () => {
    const page = await stack.context.newPage();
    try {
      const answer = await page.goto(stack.base + "/");
      const csp = answer.headers()["content-security-policy"];
      assert.match(csp, /script-src 'self'/);
      assert.match(csp, /frame-ancestors 'none'/);
      await page.waitForFunction(() => window.__brasolo?.Status() != null);
      const ran = await page.evaluate(async () => {
        const s = document.createElement("script");
        s.textContent = "window.__inlineRan = true";
        document.body.append(s);
        await new Promise((r) => setTimeout(r, 100));
        return window.__inlineRan === true;
      });
      assert.equal(ran, false, "an inline script ran");
      assert.equal(stack.violations.length, 1, "the refusal is seen: " + stack.violations.join("; "));
      stack.violations.length = 0; // that one was this test's own
      for (const tab of TABS) {
        await page.evaluate((t) => __brasolo.SwitchTab(t), tab);
        await page.waitForTimeout(300);
      }
      assert.deepEqual(stack.violations, []);
    } finally {
      await page.close();
    }
  });
});
