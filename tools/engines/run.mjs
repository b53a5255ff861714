// The page in the other engines a household has: WebKit (Debian's WebKitWebDriver,
// driven by selenium-webdriver) and Firefox (firefox-esr over WebDriver BiDi, driven by
// puppeteer-core), against the simulator and the dashboard on loopback. Every tab at a
// phone's, a tablet's and a desktop's size: the tab is drawn, no script error is
// thrown, and a screenshot is kept in test-results/engines/ to look at. Run by
// scripts/engines (in a network namespace of its own, under xvfb-run); not part of
// scripts/test.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { startStack } from "../../tests/browser/harness.mjs";

const ROOT = resolve(import.meta.dirname, "..", "..");
const OUT = join(ROOT, "test-results", "engines");
const require = createRequire(join(resolve(process.env.ENGINES_MODULES || join(ROOT, "build-engines")), "x.js"));

const TABS = [
  ["overview", "#zonegrid .card"],
  ["zone", "#zonedetail .zonenow"],
  ["schedule", "#scheddetail"],
  ["profiles", "#profiles"],
  ["hub", "#hub-addr button"],
  ["history", "#histevents"],
  ["host", "#host-gauges .gauge"],
  ["phone", "#phonedetail h3"],
  ["advanced", "#logtable"],
];
const SIZES = [
  [390, 844],
  [820, 1180],
  [1280, 800],
];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Installed before the page's own code runs where the engine allows it, and again
// after the load: every error and refused promise is kept in window.__errors.
const CATCH = `window.__errors = window.__errors || [];
addEventListener("error", (e) => __errors.push(String(e.message)));
addEventListener("unhandledrejection", (e) => __errors.push("unhandled: " + String(e.reason)));`;

// One engine's run over a driver with go(url), size(w, h), run(js) and shot(file).
async function visit(name, base, d) {
  const failures = [];
  for (const [w, h] of SIZES) {
    await d.size(w, h);
    await d.go(base + "/");
    await d.run(CATCH);
    for (let i = 0; i < 100 && !(await d.run("return !!(window.__brasolo && __brasolo.Status())")); i++)
      await sleep(100);
    for (const [tab, ready] of TABS) {
      await d.run(`__brasolo.SwitchTab(${JSON.stringify(tab)}); return true`);
      let shown = false;
      for (let i = 0; i < 80 && !shown; i++) {
        shown = await d.run(
          `return document.body.dataset.tab === ${JSON.stringify(tab)} && __brasolo.TabReady(${JSON.stringify(tab)}) && !!document.querySelector(${JSON.stringify(ready)})`
        );
        if (!shown) await sleep(100);
      }
      await sleep(600);
      if (!shown) failures.push(`${name} ${w}: ${tab} not drawn`);
      await d.shot(join(OUT, `${name}-${w}-${tab}.png`));
    }
    for (const e of await d.run("return window.__errors || []")) failures.push(`${name} ${w}: ${e}`);
  }
  return failures;
}

async function webkit(base) {
  const { Builder } = require("selenium-webdriver");
  const port = 4444;
  const driverProc = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "ignore" });
  try {
    await sleep(800);
    const caps = {
      browserName: "MiniBrowser",
      "webkitgtk:browserOptions": {
        binary: process.env.MINIBROWSER || "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
        args: ["--automation"],
      },
    };
    const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
    try {
      return await visit("webkit", base, {
        go: (url) => driver.get(url),
        size: (w, h) => driver.manage().window().setRect({ width: w, height: h }),
        run: (js) => driver.executeScript(js),
        shot: async (file) => writeFileSync(file, await driver.takeScreenshot(), "base64"),
      });
    } finally {
      await driver.quit();
    }
  } finally {
    driverProc.kill();
  }
}

async function firefox(base) {
  const puppeteer = require("puppeteer-core");
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: process.env.FIREFOX || "/usr/bin/firefox-esr",
    headless: true,
  });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e.message || e)));
    const failures = await visit("firefox", base, {
      go: (url) => page.goto(url),
      size: (w, h) => page.setViewport({ width: w, height: h }),
      run: (js) => page.evaluate(new Function(js)),
      shot: (file) => page.screenshot({ path: file }),
    });
    return failures.concat(errors.map((e) => "firefox: " + e));
  } finally {
    await browser.close();
  }
}

mkdirSync(OUT, { recursive: true });
const stack = await startStack({ zones: 3, tempsDays: 30 });
const failures = [];
try {
  for (const [name, run] of [
    ["webkit", webkit],
    ["firefox", firefox],
  ]) {
    try {
      failures.push(...(await run(stack.base)));
      console.log(`engines: ${name} done`);
    } catch (e) {
      failures.push(`${name}: ${e.message}`);
    }
  }
} finally {
  await stack.stop();
}
console.log(failures.length ? "engines: failed:\n  " + failures.join("\n  ") : `engines: every tab drawn, no script error; screenshots in ${OUT}`);
process.exit(failures.length ? 1 : 0);
