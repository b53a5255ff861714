// The browser suite's fixture: a hub simulator, the dashboard pointed at it (in
// a temporary data folder), and Chromium. Every address is loopback; the suite's
// entry (tests/browser/run) also puts the whole run in a network namespace.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launchChromium } from "../../tools/assets/chromium.mjs";

const ROOT = resolve(import.meta.dirname, "..", "..");
const QUILMO_BIN = process.env.QUILMO_BIN || join(ROOT, "build", "quilmo");
const SIM_BIN = process.env.QUILMO_SIM_BIN || join(ROOT, "build", "tools", "quilmo-sim");
// BRASOLO_TEST_HUB_CLOCK="[DAY ]HH:MM[:SS]" runs every file's hub as if at that time.
const HUB_CLOCK = process.env.BRASOLO_TEST_HUB_CLOCK ? ["--clock", process.env.BRASOLO_TEST_HUB_CLOCK] : [];
const SEED_BIN = process.env.TEMPS_SEED_BIN || join(ROOT, "build", "tools", "temps-seed");
export const RESULTS = join(ROOT, "test-results");

const deadline = (ms, what) =>
  new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms).unref());

// The dashboards' ports. tests/browser/run gives each test file a network namespace
// of its own, so a file counts them up from a fixed start, below the ports the
// kernel hands out to whoever asks for any free one (ip_local_port_range, 32768 and
// up: the simulator, Chromium's connections): no other program can have taken one.
let lastPort = 20000;
function nextPort() {
  return ++lastPort;
}

// A port that was free a moment ago (for tools run outside tests/browser/run).
export function freePort() {
  return new Promise((res, rej) => {
    const s = net.createServer();
    s.once("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

function waitForLine(child, stream, pattern, what) {
  let seen = "";
  return Promise.race([
    new Promise((res, rej) => {
      child[stream].on("data", (d) => {
        seen += d;
        const m = pattern.exec(seen);
        if (m) res(m);
      });
      child.once("exit", (code) => rej(new Error(`${what} exited (${code}): ${seen}`)));
    }),
    deadline(10000, what),
  ]);
}

// One command to the simulator over its own protocol (JSON, then a NUL byte).
export function simSend(port, command) {
  return Promise.race([
    new Promise((res, rej) => {
      const sock = net.connect(port, "127.0.0.1");
      let buf = Buffer.alloc(0);
      sock.on("connect", () => sock.write(JSON.stringify(command) + "\0"));
      sock.on("data", (d) => {
        buf = Buffer.concat([buf, d]);
        const nul = buf.indexOf(0);
        if (nul >= 0) {
          sock.destroy();
          res(JSON.parse(buf.subarray(0, nul).toString("utf8")));
        }
      });
      sock.on("error", rej);
    }),
    deadline(5000, "simulator command"),
  ]);
}

// Runs tools/temps-seed on the data folder for the zones the simulator reports.
async function seedTemps(data, hubPort, days) {
  const live = await simSend(hubPort, { GET_LIVE_DATA: 0 });
  const args = ["--db", join(data, "temps.db"), "--days", String(days)];
  for (const d of live.devices) args.push("--zone", `${d.ZONE_NAME}=${d.DEVICE_ID}`);
  await new Promise((res, rej) =>
    execFile(SEED_BIN, args, { timeout: 60000 }, (err, _out, stderr) =>
      err ? rej(new Error(`temps-seed: ${err.message} ${stderr}`)) : res()
    )
  );
}

function setPassword(data, password) {
  return new Promise((res, rej) => {
    const p = execFile(
      QUILMO_BIN,
      ["passwd"],
      { env: { ...process.env, QUILMO_DATA: data }, timeout: 30000 },
      (err, _out, stderr) => (err ? rej(new Error(`quilmo passwd: ${err.message} ${stderr}`)) : res())
    );
    p.stdin.end(password + "\n");
  });
}

async function waitHttp(url) {
  const until = Date.now() + 10000;
  for (;;) {
    try {
      const r = await fetch(url);
      if (r.ok) return;
    } catch {}
    if (Date.now() > until) throw new Error(`dashboard did not answer at ${url}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Starts the simulator, the dashboard and a browser; stop() ends all three.
// Every request the browser makes is kept in `requests`.
// `files` are written into the data folder first (name → text), for a history
// prepared in advance, and `folders` are made there (a folder in the place of a
// file the dashboard cannot then use); `tempsDays` fills temps.db with that many days
// of every simulated zone's temperatures, ending now, before the dashboard starts;
// `config` adds keys to its config.json; `locale` is the browser's language;
// `password` is set as the household password (quilmo passwd) before it starts;
// `https` serves HTTPS too (at `secureBase`), with the certificate the dashboard
// makes, which the browser accepts unasked; `device` gives the browser's pages
// a device's options (hasTouch, isMobile, viewport: a phone).
export async function startStack({
  zones = 6,
  seed = 1,
  files = {},
  folders = [],
  tempsDays = 0,
  config = {},
  locale,
  password,
  https = false,
  device,
} = {}) {
  const kids = [];
  const data = mkdtempSync(join(tmpdir(), "brasolo-browser-"));
  // What Chromium refused under the dashboard's content security policy: any of it
  // fails the suite when its stack stops.
  const violations = [];
  const stop = async () => {
    if (browser) await browser.close();
    // Waits for them to end: the dashboard still writes its stop note into the
    // data folder while it shuts down.
    const ended = kids
      .filter((k) => k.exitCode === null && k.signalCode === null)
      .map((k) => new Promise((r) => (k.once("exit", r), k.kill("SIGTERM"))));
    await Promise.race([Promise.all(ended), new Promise((r) => setTimeout(r, 5000).unref())]);
    rmSync(data, { recursive: true, force: true, maxRetries: 3 });
    if (violations.length) throw new Error("content security policy violations:\n" + violations.join("\n"));
  };
  let browser = null;
  try {
    for (const [name, text] of Object.entries(files)) writeFileSync(join(data, name), text);
    for (const name of folders) mkdirSync(join(data, name));
    const sim = spawn(
      SIM_BIN,
      ["--listen", "127.0.0.1:0", "--zones", String(zones), "--seed", String(seed), ...HUB_CLOCK],
      {
        stdio: ["ignore", "pipe", "pipe"],
      }
    );
    kids.push(sim);
    const [, hubPort] = await waitForLine(sim, "stdout", /listening on 127\.0\.0\.1:(\d+)/, "quilmo-sim");

    if (tempsDays > 0) await seedTemps(data, Number(hubPort), tempsDays);

    const port = nextPort();
    const httpsPort = https ? nextPort() : 0;
    writeFileSync(
      join(data, "config.json"),
      JSON.stringify({
        hubHost: "127.0.0.1",
        hubPort: Number(hubPort),
        listenHost: "127.0.0.1",
        listenPort: port,
        extraPorts: [],
        ...(https ? { httpsPort } : {}),
        ...config,
      })
    );
    if (password) await setPassword(data, password);
    const quilmo = spawn(QUILMO_BIN, [], {
      stdio: ["ignore", "ignore", "pipe"],
      env: { ...process.env, QUILMO_DATA: data, QUILMO_NAME_URL: "-" },
    });
    quilmo.stderr.resume();
    kids.push(quilmo);
    const base = `http://127.0.0.1:${port}`;
    await waitHttp(base + "/");

    browser = await launchChromium({ locale, ignoreHTTPSErrors: https, device });
    const watch = (page) =>
      page.on("console", (m) => /Content Security Policy/.test(m.text()) && violations.push(m.text()));
    browser.context.pages().forEach(watch);
    browser.context.on("page", watch);
    const requests = [];
    browser.context.on("request", (r) => requests.push(r.url()));
    return {
      base,
      secureBase: https ? `https://127.0.0.1:${httpsPort}` : undefined,
      data,
      hubPort: Number(hubPort),
      sim: (command) => simSend(Number(hubPort), command),
      context: browser.context,
      requests,
      violations,
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}

// A page at the given size, opened on the dashboard (path may carry a fragment;
// `secure`: over HTTPS), once its first status has been drawn.
export async function openPage(
  stack,
  { width = 1440, height = 900, path = "/", waitStatus = true, secure = false } = {}
) {
  const page = await stack.context.newPage();
  await page.setViewportSize({ width, height });
  await page.goto((secure ? stack.secureBase : stack.base) + path);
  if (waitStatus) await page.waitForFunction(() => window.__brasolo?.Status() != null);
  return page;
}

// The zone records the simulator reports now, by name.
export async function simZones(stack) {
  const live = await stack.sim({ GET_LIVE_DATA: 0 });
  return Object.fromEntries(live.devices.map((d) => [d.ZONE_NAME, d]));
}

// The JSON body of the next POST /api/action the page sends while `act` runs,
// once the status that follows a successful action is drawn (it redraws the views,
// so the next step must not start before it).
export async function postedAction(page, act) {
  const [req] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith("/api/action") && r.method() === "POST", { timeout: 5000 }),
    act(),
  ]);
  await page.waitForFunction(() => window.__brasolo.Changing() === 0, null, { timeout: 10000 });
  return JSON.parse(req.postData());
}

// The shown toast's message (without a failure's Details), once it matches pattern.
export async function toastText(page, pattern) {
  const el = page.locator("#toast.show");
  await el.waitFor({ timeout: 8000 });
  const message = (p) => {
    const t = document.querySelector("#toast").firstChild;
    const text = t && t.nodeType === Node.TEXT_NODE ? t.textContent : "";
    return p === null ? text : new RegExp(p).test(text);
  };
  if (pattern) await page.waitForFunction(message, pattern.source, { timeout: 8000 });
  return page.evaluate(message, null);
}

// The technical text under the shown toast's Details, opened as a tap does; null
// when it has none.
export async function toastDetails(page) {
  const more = page.locator("#toast.show .toast-more");
  if ((await more.count()) === 0) return null;
  await more.locator("summary").click();
  return more.locator("p").textContent();
}

export async function screenshot(page, name) {
  mkdirSync(RESULTS, { recursive: true });
  await page.evaluate(async () => {
    await document.fonts.ready;
    const url = /url\("?([^")]*)"?\)/.exec(
      getComputedStyle(document.querySelector(".backdrop")).backgroundImage
    );
    if (url)
      await new Promise((done) => Object.assign(new Image(), { onload: done, onerror: done, src: url[1] }));
  });
  await page.waitForTimeout(500); // the backdrop's cross-fade
  await page.screenshot({ path: join(RESULTS, name + ".png") });
}

// Makes the page believe it was hidden (a phone asleep, another tab in front) or
// shown again, as the browser tells it.
export function setHidden(page, hidden) {
  return page.evaluate((h) => {
    Object.defineProperty(document, "hidden", { value: h, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

// A finger on the page, through the browser's own touch input (so that the page's
// touch-action rules apply as on a phone): drag(from, to) puts it down at `from`,
// moves it to `to` in `steps` and lifts it; tap(at) is a drag that goes nowhere.
// Points are {x, y} in the window's pixels.
export async function finger(page) {
  const cdp = await page.context().newCDPSession(page);
  const send = (type, p) =>
    cdp.send("Input.dispatchTouchEvent", { type, touchPoints: p ? [{ x: p.x, y: p.y }] : [] });
  const drag = async (from, to, steps = 8) => {
    await send("touchStart", from);
    for (let i = 1; i <= steps; i++)
      await send("touchMove", {
        x: from.x + ((to.x - from.x) * i) / steps,
        y: from.y + ((to.y - from.y) * i) / steps,
      });
    await send("touchEnd");
  };
  return { drag, tap: (at) => drag(at, at, 0) };
}

// Opens the zone view's installer settings, closed until tapped, as a tap does.
export async function openInstaller(page) {
  if (!(await page.$eval("#zd-installer", (d) => d.open))) await page.click("#zd-installer > summary");
}
