// How the day strips keep up on a slow phone: the simulator with 32 zones, a
// 390 × 844 window, Chromium's processor slowed 4× (Emulation.setCPUThrottlingRate).
// - A boundary dragged to and fro: the script time each pointer move costs, from
//   Chromium's own count (Performance.getMetrics ScriptDuration, before and after
//   each move: the page's handler and whatever else ran meanwhile), median and p95.
// - The Schedules tab and the whole house: from their data's arrival (a mark the page
//   makes) to the first frame after the drawing, ROUNDS times each.
// Run through bench/day-strips (a loopback-only namespace); see bench/README.md.
//   MOVES: pointer moves measured (default 300); ROUNDS: drawings of each (default 5);
//   RATE: the slowing (default 4)
import { openPage, startStack } from "../tests/browser/harness.mjs";

const MOVES = Number(process.env.MOVES || 300);
const ROUNDS = Number(process.env.ROUNDS || 5);
const RATE = Number(process.env.RATE || 4);

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const ms = (x) => x.toFixed(2) + " ms";

// In the page before its scripts: the time of the first frame after each "…:drawn"
// mark, less the time of the "…:data" mark before it.
function watchDrawing() {
  window.__drawn = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (!e.name.endsWith(":drawn")) continue;
      const what = e.name.split(":")[0];
      const data = performance.getEntriesByName(what + ":data").at(-1);
      requestAnimationFrame(() =>
        setTimeout(() => window.__drawn.push({ what, ms: performance.now() - data.startTime }))
      );
    }
  }).observe({ entryTypes: ["mark"] });
}

const stack = await startStack({ zones: 32 });
try {
  const page = await stack.context.newPage();
  await page.addInitScript(watchDrawing);
  await page.setViewportSize({ width: 390, height: 844 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: RATE });
  await page.goto(stack.base + "/#schedule");
  await page.waitForFunction(() => window.__brasolo?.Status() != null && __brasolo.TabReady("schedule"), null, {
    timeout: 60000,
  });
  const handle = '#sched-strips .daystrip[data-day="monday"] .ds-handle[data-level="return"]';
  await page.waitForSelector(handle, { timeout: 60000 });

  // Drawings of the Schedules tab: a zone picked after another.
  const names = await page.$$eval("#schedstrip [data-z]", (b) => b.map((x) => x.dataset.z));
  for (let i = 1; i <= ROUNDS; i++) {
    const n = (await page.evaluate(() => __drawn.length)) + 1;
    await page.click(`#schedstrip [data-z="${names[i]}"]`);
    await page.waitForFunction((k) => __drawn.length >= k, n, { timeout: 60000 });
  }

  // The drag: from the boundary's place to and fro across the morning and evening.
  await page.waitForSelector(handle);
  const track = await page.locator('#sched-strips .daystrip[data-day="monday"] .ds-track').boundingBox();
  const h = await page.locator(handle).boundingBox();
  const y = h.y + h.height / 2;
  await page.mouse.move(h.x + h.width / 2, y);
  await page.mouse.down();
  const script = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "ScriptDuration").value * 1000;
  };
  const costs = [];
  let before = await script();
  for (let i = 0; i < MOVES; i++) {
    const f = 0.55 + 0.3 * Math.sin((i / 40) * Math.PI);
    await page.mouse.move(track.x + track.width * f, y);
    const now = await script();
    costs.push(now - before);
    before = now;
  }
  await page.mouse.up();
  const shown = await page.getAttribute(handle, "aria-valuetext");

  // Drawings of the whole house.
  await page.click('[data-smode="house"]');
  for (let i = 0; i < ROUNDS; i++) {
    const n = (await page.evaluate(() => __drawn.filter((d) => d.what === "house").length)) + 1;
    if (i) await page.click("#schedload");
    await page.waitForFunction((k) => __drawn.filter((d) => d.what === "house").length >= k, n, {
      timeout: 60000,
    });
  }
  const drawn = await page.evaluate(() => __drawn);
  const strips = await page.locator("#houseday .daystrip").count();
  const of = (what) => drawn.filter((d) => d.what === what).map((d) => d.ms);

  console.log(`processor slowed ${RATE}×, 390 × 844, ${names.length} zones`);
  console.log(
    `pointer move: script median ${ms(quantile(costs, 0.5))}, p95 ${ms(quantile(costs, 0.95))}, ` +
      `max ${ms(Math.max(...costs))} over ${MOVES} moves (the handle ended at ${shown})`
  );
  for (const [what, label] of [
    ["sched", "Schedules tab (a zone's week)"],
    ["house", `whole house (${strips} strips)`],
  ]) {
    const t = of(what);
    console.log(`${label}: data to drawn frame median ${ms(quantile(t, 0.5))}, rounds ${t.map((x) => x.toFixed(0)).join(", ")} ms`);
  }
  await page.close();
} finally {
  await stack.stop();
}
