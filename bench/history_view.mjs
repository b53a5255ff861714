// How the History tab copes with a month of history: 43,200 snapshots (one a
// minute for 30 days) with a drop-out every few hours. Prints the time from the
// arrival of /api/history to the finished drawing, and what was drawn, over
// several rounds. Run through bench/history-view (a loopback-only namespace).
import { startStack, openPage } from "../tests/browser/harness.mjs";

const MINUTE = 60000;
const COUNT = 43200;
const ROUNDS = Number(process.env.ROUNDS || 5);
const zones = ["Living Room", "Kitchen & Dining", "Café", "Main Bedroom", "Bathroom", "Study"];

// One snapshot a minute; every 6 hours one zone drops out for 20 minutes and
// every 3 days the hub misses 5 minutes.
function historyFile(now) {
  const lines = [];
  let changes = 0;
  let prev = "";
  for (let i = 0; i < COUNT; i++) {
    const t = now - (COUNT - i) * MINUTE;
    const h = Math.floor(i / 60);
    const off = h % 6 === 0 && i % 60 < 20 ? [zones[(h / 6) % zones.length]] : [];
    const hub = !(i % 4320 < 5 && i > 0);
    const s = { t, hub, ntp: hub ? "Running" : undefined, off: off.length && hub ? off : undefined, zones };
    const key = JSON.stringify([s.hub, s.off]);
    if (key !== prev) changes++;
    prev = key;
    lines.push(JSON.stringify(s));
  }
  return { text: lines.join("\n") + "\n", changes };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const { text, changes } = historyFile(Date.now());
const stack = await startStack({ files: { "history.jsonl": text } });
try {
  const times = [];
  let drawn;
  for (let round = 0; round < ROUNDS; round++) {
    const page = await openPage(stack, { width: 390, height: 844, path: "/#history" });
    await page.waitForSelector("#timeline svg");
    // Time from the response's arrival (fetch resolved) to the drawing being done
    // and laid out (the next animation frame after the summary is written).
    await page.evaluate(() => {
      const orig = window.fetch;
      window.__arrived = 0;
      window.fetch = async (...a) => {
        const r = await orig(...a);
        if (String(a[0]).startsWith("/api/history")) window.__arrived = performance.now();
        return r;
      };
    });
    await page.click('[data-range="720"]');
    await page.waitForFunction(() => window.__arrived > 0 && /4[0-9]{4} snapshots/.test(document.querySelector("#histsummary").textContent));
    const ms = await page.evaluate(
      () => new Promise((res) => requestAnimationFrame(() => res(performance.now() - window.__arrived)))
    );
    times.push(ms);
    drawn = await page.evaluate(() => ({
      svgElements: document.querySelectorAll("#timeline svg *").length,
      bars: document.querySelectorAll("#timeline svg rect").length,
      summary: document.querySelector("#histsummary").textContent,
    }));
    await page.close();
  }
  console.log(`History tab, 30 days, ${COUNT} snapshots, ${changes} state changes, phone-sized window`);
  console.log(`  response to finished drawing: median ${median(times).toFixed(0)} ms (rounds: ${times.map((t) => t.toFixed(0)).join(", ")})`);
  console.log(`  SVG elements: ${drawn.svgElements}, of which rectangles: ${drawn.bars}`);
  console.log(`  summary: ${drawn.summary.trim()}`);
} finally {
  await stack.stop();
}
