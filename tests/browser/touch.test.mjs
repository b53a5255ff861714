// The page on a touch phone: every control big enough for a finger, form text
// large enough that the phone does not zoom into it, "tap" where a mouse would
// hover, and the command log readable at phone width.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { screenshot, startStack } from "./harness.mjs";

const PHONE = { hasTouch: true, isMobile: true, viewport: { width: 390, height: 844 } };
// Each tab, and what shows once it is drawn.
const TABS = [
  ["overview", "#zonegrid .card"],
  ["zone", "#zonedetail .zonenow"],
  ["schedule", "#scheddetail table"],
  ["profiles", "#profiles .panel"],
  ["hub", "#hub-addr button"],
  ["history", "#histevents tbody tr"],
  ["insights", "#insights .panel"],
  ["host", "#host-gauges .gauge"],
  ["phone", "#phonedetail h3"],
  ["advanced", "#logtable tbody tr"],
];

let stack, page;
before(async () => {
  stack = await startStack({ zones: 3, device: PHONE });
  page = await stack.context.newPage();
  await page.goto(stack.base + "/");
  await page.waitForFunction(() => window.__brasolo?.Status() != null);
});
after(async () => {
  await page?.close();
  if (stack) await stack.stop();
});

const show = async (tab, ready) => {
  await page.evaluate((t) => __brasolo.SwitchTab(t), tab);
  await page.waitForSelector(ready, { timeout: 8000 });
  await page.evaluate(() => document.fonts.ready);
};

describe("touch phone", () => {
  it("matches a coarse pointer", async () => {
    assert.equal(await page.evaluate(() => matchMedia("(pointer: coarse)").matches), true);
  });

  for (const [tab, ready] of TABS) {
    it(`${tab}: every control is 44 × 44 px at least, every field's text 16 px`, async () => {
      await show(tab, ready);
      const small = await page.evaluate(() => {
        const visible = (el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
        };
        const name = (el) =>
          `${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""} "${(el.textContent || el.value || el.getAttribute("aria-label") || "").trim().slice(0, 20)}"`;
        const out = [];
        for (const el of document.querySelectorAll(
          "body > header button, main section.active :is(button, select, input, textarea, summary), .topbar :is(button, select, input)"
        )) {
          if (!visible(el) || el.type === "hidden") continue;
          const r = el.getBoundingClientRect();
          if (r.width < 43.5 || r.height < 43.5)
            out.push(`${name(el)} is ${Math.round(r.width)} × ${Math.round(r.height)}`);
          if (el.matches("input, select, textarea") && parseFloat(getComputedStyle(el).fontSize) < 16)
            out.push(`${name(el)} has ${getComputedStyle(el).fontSize} text`);
        }
        return [...new Set(out)];
      });
      if (tab === "overview" || tab === "zone") await screenshot(page, `touch-390-${tab}`);
      assert.deepEqual(small, []);
    });
  }

  it("the top bar's first line holds the brand, the status, the bell and the refresh button", async () => {
    for (const width of [320, 360, 390]) {
      await page.setViewportSize({ width, height: 844 });
      const tops = await page.evaluate(() =>
        [...document.querySelector(".topbar").children]
          .filter((c) => !c.classList.contains("tabrow") && getComputedStyle(c).display !== "none")
          .map((c) => c.getBoundingClientRect().top)
      );
      assert.ok(Math.max(...tops) - Math.min(...tops) < 20, `${width} px: ${tops}`);
    }
    await page.setViewportSize(PHONE.viewport);
  });

  it("says tap, not hover", async () => {
    const said = [];
    for (const [tab, ready] of TABS) {
      await show(tab, ready);
      const text = await page.evaluate(() => document.querySelector("main section.active").innerText);
      if (/\bhover/i.test(text)) said.push(tab);
    }
    assert.deepEqual(said, []);
    await show("history", "#histevents tbody tr");
    assert.match(await page.locator("#histpanel").innerText(), /tap a bar/);
  });

  it("the command log reads at phone width: no word broken, the time on one line", async () => {
    await page.evaluate(() => window.scrollTo(0, 0));
    await show("advanced", "#logtable tbody tr");
    const broken = await page.evaluate(() => {
      const out = [];
      // A word the browser broke over lines has more than one box.
      const wordsBroken = (cell) => {
        const text = cell.textContent;
        const range = document.createRange();
        const words = [];
        for (const m of text.matchAll(/\S+/g)) {
          const node = [...cell.childNodes].length ? cell : null;
          if (!node) continue;
          const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
          let at = 0;
          for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            const len = n.textContent.length;
            if (m.index >= at && m.index + m[0].length <= at + len) {
              range.setStart(n, m.index - at);
              range.setEnd(n, m.index - at + m[0].length);
              const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
              if (lines.size > 1) words.push(m[0]);
              break;
            }
            at += len;
          }
        }
        return words;
      };
      const visible = (el) => el.getBoundingClientRect().width > 1;
      for (const th of document.querySelectorAll("#logtable th"))
        if (visible(th)) for (const w of wordsBroken(th)) out.push(`heading ${w}`);
      for (const tr of [...document.querySelectorAll("#logtable tbody tr")].slice(0, 10)) {
        const [time, ms, cmd] = tr.cells;
        for (const cell of [time, ms, cmd]) for (const w of wordsBroken(cell)) out.push(`cell ${w}`);
        const lh = parseFloat(getComputedStyle(time).lineHeight) || 20;
        if (time.getBoundingClientRect().height > 1.5 * lh) out.push(`time ${time.textContent} over lines`);
      }
      return out;
    });
    await screenshot(page, "touch-390-log");
    assert.deepEqual(broken, []);
  });
});
