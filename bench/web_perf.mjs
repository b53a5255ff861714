// The page over a slow phone link, in headless Chromium: bytes and time until the zone
// cards are on screen on a first visit (fresh profile) and a repeat visit (same
// browser, warm cache), and the month of history raw and compressed. The same files
// are also served by nginx (precompressed .gz, ETag, /api/ proxied to the same
// dashboard) and measured in the same run, side by side. Run through bench/web-perf
// (a loopback-only network namespace); see bench/README.md.
//   TREE: the checkout whose build/quilmo, build/tools/quilmo-sim, public/ and img/
//     are measured (default: this one); ROUNDS: visits of each kind (default 3);
//   WATERFALL=1 prints each visit's requests (start, end, bytes)
import { execFileSync, spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launchChromium } from "../tools/assets/chromium.mjs";
import { freePort } from "../tests/browser/harness.mjs";

const ROOT = resolve(import.meta.dirname, "..");
const TREE = resolve(process.env.TREE || ROOT);
const ROUNDS = Number(process.env.ROUNDS || 3);
// The link: 150 ms round trip, 1.6 Mbit/s down, 750 kbit/s up (bytes per second).
const LINK = { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 750e3 / 8 };
const PHONE = { width: 390, height: 844 };
// A visit ends when nothing but the event stream has been under way for QUIET_MS, and
// no sooner than SETTLE_MS after the load event (the page fetches photos of other
// tabs 2.5 s in).
const SETTLE_MS = 3000;
const QUIET_MS = 1000;
const VISIT_MS = 120000;
const MINUTE = 60000;
const DAYS = 30;

const work = mkdtempSync(join(tmpdir(), "brasolo-web-perf-"));
const kids = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitPort(port, what, out = () => "") {
  for (let i = 0; i < 200; i++) {
    const up = await new Promise((res) => {
      const s = net.connect(port, "127.0.0.1", () => (s.destroy(), res(true)));
      s.on("error", () => res(false));
    });
    if (up) return;
    await sleep(50);
  }
  throw new Error(`${what} did not listen on ${port}: ${out()}`);
}

function start(cmd, args, opts = {}) {
  const child = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"], ...opts });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  kids.push(child);
  return { child, out: () => out };
}

// A month of snapshots, one a minute, with six zones and a zone dropping out for 20
// minutes every 6 hours: about what a month of the dashboard's own history holds.
function historyLines(now) {
  const zones = ["Living Room", "Kitchen & Dining", "Café", "Main Bedroom", "Bathroom", "Study"];
  const count = DAYS * 24 * 60;
  const lines = [];
  for (let i = 0; i < count; i++) {
    const h = Math.floor(i / 60);
    const off = h % 6 === 0 && i % 60 < 20 ? [zones[(h / 6) % zones.length]] : undefined;
    lines.push(JSON.stringify({ t: now - (count - i) * MINUTE, hub: true, ntp: "Running", off, zones }));
  }
  return lines.join("\n") + "\n";
}

async function startDashboard() {
  const sim = start(join(TREE, "build/tools/quilmo-sim"), ["--listen", "127.0.0.1:0", "--zones", "6"]);
  let hubPort = 0;
  for (let i = 0; i < 200 && !hubPort; i++) {
    hubPort = Number(/listening on 127\.0\.0\.1:(\d+)/.exec(sim.out())?.[1] || 0);
    if (!hubPort) await sleep(50);
  }
  if (!hubPort) throw new Error("quilmo-sim did not start: " + sim.out());
  const data = join(work, "data");
  mkdirSync(data);
  writeFileSync(join(data, "history.jsonl"), historyLines(Date.now()));
  const port = await freePort();
  writeFileSync(
    join(data, "config.json"),
    JSON.stringify({ hubHost: "127.0.0.1", hubPort, listenHost: "127.0.0.1", listenPort: port, extraPorts: [] })
  );
  const proc = start(join(TREE, "build/quilmo"), [], {
    env: { ...process.env, QUILMO_DATA: data, QUILMO_NAME_URL: "-" },
  });
  await waitPort(port, "quilmo", proc.out);
  return port;
}

// The built-in files as nginx would serve them: a copy of public/ and img/ with a
// `gzip -9 -n -k` form beside each file it makes smaller, and the dashboard's own
// cache policy (the page revalidated every time, photos kept a day, the files under
// the page's versioned addresses kept a year). The page and its one style sheet are
// the dashboard's own, as it makes them when it starts.
async function startNginx(dashboard) {
  const root = join(work, "www");
  cpSync(join(TREE, "public"), root, { recursive: true, dereference: true });
  cpSync(join(TREE, "img"), join(root, "img"), { recursive: true, dereference: true });
  for (const page of ["index.html", "css/page.css"])
    writeFileSync(join(root, page), await (await fetch(`http://127.0.0.1:${dashboard}/${page}`)).text());
  const files = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
      e.isDirectory() ? files(join(dir, e.name)) : [join(dir, e.name)]
    );
  for (const f of files(root)) {
    execFileSync("gzip", ["-9", "-n", "-k", f]);
    if (statSync(f + ".gz").size >= statSync(f).size) rmSync(f + ".gz");
  }
  const port = await freePort();
  const conf = join(work, "nginx.conf");
  writeFileSync(
    conf,
    `daemon off;
worker_processes 1;
user root root; # in the namespace only root is mapped
pid ${work}/nginx.pid;
error_log ${work}/nginx-error.log;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  types { application/manifest+json webmanifest; }
  access_log off;
  sendfile on;
  tcp_nodelay on;
  gzip_static on;
  etag on;
  client_body_temp_path ${work}/nginx-body;
  proxy_temp_path ${work}/nginx-proxy;
  fastcgi_temp_path ${work}/nginx-fastcgi;
  uwsgi_temp_path ${work}/nginx-uwsgi;
  scgi_temp_path ${work}/nginx-scgi;
  server {
    listen 127.0.0.1:${port};
    root ${root};
    index index.html;
    location / { add_header Cache-Control "no-cache"; }
    location /img/ { add_header Cache-Control "public, max-age=86400"; }
    location /v/ {
      rewrite ^/v/[0-9a-f]+/(.*)$ /$1 break;
      add_header Cache-Control "public, max-age=31536000, immutable";
    }
    location /api/ {
      proxy_pass http://127.0.0.1:${dashboard};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
      proxy_read_timeout 1h;
    }
  }
}
`
  );
  const proc = start("/usr/sbin/nginx", ["-c", conf, "-p", work]);
  await waitPort(port, "nginx", proc.out);
  return port;
}

// One visit of `base` in a new page of `context` over the slow link: the time from
// the navigation's start to the first frame with the zone cards, and the bytes that
// came over the wire (headers included; nothing for what the cache answered) until
// the page has settled, by kind.
async function visit(context, base) {
  const page = await context.newPage();
  await page.setViewportSize(PHONE);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: false });
  await cdp.send("Network.emulateNetworkConditions", LINK);
  const urls = new Map();
  const bytes = new Map();
  const times = new Map(); // request → [sent, finished] in seconds of the browser's clock
  const open = new Set();
  let lastEnd = Date.now();
  const ended = (id) => open.delete(id) && (lastEnd = Date.now());
  cdp.on("Network.requestWillBeSent", (e) => {
    urls.set(e.requestId, e.request.url);
    times.set(e.requestId, [e.timestamp, 0]);
    if (e.type !== "EventSource") open.add(e.requestId);
  });
  cdp.on("Network.dataReceived", (e) =>
    bytes.set(e.requestId, (bytes.get(e.requestId) || 0) + e.encodedDataLength)
  );
  cdp.on("Network.loadingFinished", (e) => {
    bytes.set(e.requestId, e.encodedDataLength);
    if (times.has(e.requestId)) times.get(e.requestId)[1] = e.timestamp;
    ended(e.requestId);
  });
  cdp.on("Network.loadingFailed", (e) => ended(e.requestId));
  await page.addInitScript(() => {
    window.__cards = 0;
    new MutationObserver((_, obs) => {
      if (!document.querySelector("#zonegrid .card")) return;
      obs.disconnect();
      requestAnimationFrame(() => (window.__cards = performance.now()));
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(base + "/", { waitUntil: "commit", timeout: VISIT_MS });
  await page.waitForFunction(() => window.__cards > 0, null, { timeout: VISIT_MS });
  await page.waitForLoadState("load", { timeout: VISIT_MS });
  const cards = await page.evaluate(() => window.__cards);
  await sleep(SETTLE_MS);
  for (const until = Date.now() + VISIT_MS; Date.now() < until; await sleep(100))
    if (!open.size && Date.now() - lastEnd >= QUIET_MS) break;
  const kinds = {};
  let total = 0;
  for (const [id, n] of bytes) {
    const path = new URL(urls.get(id) || base).pathname;
    const kind = path.startsWith("/img/")
      ? "photos"
      : /^(\/v\/[0-9a-f]+)?\/fonts\//.test(path)
        ? "fonts"
        : path.startsWith("/api/")
          ? "api"
          : /\.js$/.test(path)
            ? "js"
            : /\.css$/.test(path)
              ? "css"
              : "other";
    kinds[kind] = (kinds[kind] || 0) + n;
    total += n;
  }
  await page.close();
  if (process.env.WATERFALL) {
    const t0 = Math.min(...[...times.values()].map((t) => t[0]));
    for (const [id, [a, b]] of [...times].sort((x, y) => x[1][0] - y[1][0]))
      console.log(
        `  ${(a - t0).toFixed(2).padStart(6)} ${b ? (b - t0).toFixed(2).padStart(6) : "  open"} ${String(bytes.get(id) || 0).padStart(8)} ${new URL(urls.get(id)).pathname}`
      );
    console.log(`  cards at ${(cards / 1000).toFixed(2)} s after the navigation's start`);
  }
  return { cards, total, kinds };
}

// First visits (each in a fresh profile) and repeat visits (the same browser again).
async function visits(base) {
  const first = [];
  const again = [];
  for (let i = 0; i < ROUNDS; i++) {
    const browser = await launchChromium();
    try {
      first.push(await visit(browser.context, base));
      again.push(await visit(browser.context, base));
    } finally {
      await browser.close();
    }
  }
  return { first: medianVisit(first), again: medianVisit(again) };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const medianVisit = (vs) => {
  const mid = [...vs].sort((a, b) => a.total - b.total)[Math.floor(vs.length / 2)];
  return { cards: median(vs.map((v) => v.cards)), total: mid.total, kinds: mid.kinds, all: vs };
};

// The body of a GET as it came over the wire (not decoded).
function rawGet(port, path, encoding) {
  return new Promise((res, rej) => {
    const headers = encoding ? { "Accept-Encoding": encoding } : {};
    http
      .get({ host: "127.0.0.1", port, path, headers }, (r) => {
        let n = 0;
        r.on("data", (d) => (n += d.length));
        r.on("end", () => res({ bytes: n, encoding: r.headers["content-encoding"] || "identity" }));
      })
      .on("error", rej);
  });
}

const kb = (n) => (n / 1024).toFixed(1) + " KB";
const ms = (n) => (n / 1000).toFixed(2) + " s";
const ratio = (a, b) => (b ? (a / b).toFixed(2) + " ×" : "n/a");
const kinds = (k) =>
  Object.entries(k)
    .sort((a, b) => b[1] - a[1])
    .map(([name, n]) => `${name} ${kb(n)}`)
    .join(", ");

try {
  const dashboard = await startDashboard();
  const nginx = await startNginx(dashboard);
  const rev = (() => {
    try {
      return execFileSync("git", ["-C", TREE, "log", "-1", "--format=%h %s"]).toString().trim();
    } catch {
      return "?";
    }
  })();
  console.log(`tree ${TREE} (${rev}); ${ROUNDS} rounds, phone window ${PHONE.width}x${PHONE.height}`);
  console.log(`link: ${LINK.latency} ms round trip, 1.6 Mbit/s down, 750 kbit/s up, cache on`);
  const q = await visits(`http://127.0.0.1:${dashboard}`);
  const n = await visits(`http://127.0.0.1:${nginx}`);
  const row = (what, a, b, fmt) => console.log(`${what.padEnd(26)}${fmt(a).padStart(12)}${fmt(b).padStart(12)}${ratio(a, b).padStart(10)}`);
  console.log(`${"".padEnd(26)}${"dashboard".padStart(12)}${"nginx".padStart(12)}${"ratio".padStart(10)}`);
  row("first visit, bytes", q.first.total, n.first.total, kb);
  row("first visit, cards", q.first.cards, n.first.cards, ms);
  row("repeat visit, bytes", q.again.total, n.again.total, kb);
  row("repeat visit, cards", q.again.cards, n.again.cards, ms);
  console.log(`dashboard first visit: ${kinds(q.first.kinds)}`);
  console.log(`dashboard repeat visit: ${kinds(q.again.kinds)}`);
  console.log(`nginx first visit: ${kinds(n.first.kinds)}`);
  console.log(`nginx repeat visit: ${kinds(n.again.kinds)}`);
  console.log(`cards per round, dashboard first ${q.first.all.map((v) => ms(v.cards)).join(" ")}, repeat ${q.again.all.map((v) => ms(v.cards)).join(" ")}`);
  console.log(`cards per round, nginx first ${n.first.all.map((v) => ms(v.cards)).join(" ")}, repeat ${n.again.all.map((v) => ms(v.cards)).join(" ")}`);
  const path = `/api/history?since=${Date.now() - DAYS * 24 * 60 * MINUTE}`;
  const raw = await rawGet(dashboard, path, "");
  for (const enc of ["gzip", "gzip, deflate, br"]) {
    const c = await rawGet(dashboard, path, enc);
    console.log(
      `/api/history ${DAYS} days, Accept-Encoding "${enc}": ${kb(raw.bytes)} raw, ${kb(c.bytes)} sent (${c.encoding}), ${((100 * c.bytes) / raw.bytes).toFixed(1)} %`
    );
  }
} finally {
  for (const k of kids) if (k.exitCode === null) k.kill("SIGTERM");
  await sleep(300);
  rmSync(work, { recursive: true, force: true });
}
