// The page shell against status bodies made to order: header and greeting, failed
// loads, tabs, the deep link and the backdrop, and the rule that no request leaves
// the dashboard.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fakeApi, statusBody, statusPage, zone } from "./fixtures.mjs";
import { launchChromium } from "../../tools/assets/chromium.mjs";
import { screenshot, setHidden, startStack, toastDetails, toastText } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 3 })));
after(async () => stack && (await stack.stop()));

const PHOTO_OF_TAB = {
  overview: "Autumn Fireside Retreat with Sleeping Dog-3.png",
  zone: "Autumn Glow by the Fireside.png",
  schedule: "Cosy Autumn Candlelit Living Room.png",
  profiles: "Cosy Autumn Living Room Retreat-1.png",
  hub: "Cosy Rustic Autumn Kitchen Glow.png",
  history: "Autumn Fireside Retreat with Sleeping Dog-3.png",
  host: "Cosy Autumn Living Room Retreat-1.png",
  phone: "Cosy Autumn Candlelit Living Room.png",
  advanced: "Autumn Hygge by the Fireside-2.png",
};
const at = (h) => new Date(2024, 10, 3, h, 30);

describe("header and greeting", () => {
  const cases = [
    {
      name: "no zones",
      devices: [],
      line: "No zones yet",
      sub: "The hub reports no zones yet.",
      dot: "dot",
      hour: 9,
      greeting: "Good morning",
    },
    {
      name: "no device list, away",
      devices: [],
      live: { devices: undefined, HUB_AWAY: true },
      line: "No zones yet · away",
      sub: "The hub reports no zones yet.",
      dot: "dot",
    },
    {
      name: "one zone in standby",
      devices: [zone("Den", { STANDBY: true })],
      line: "1 zones\nin standby",
      sub: "Your home is cosy and in standby",
      dot: "dot",
      hour: 14,
      greeting: "Good afternoon",
    },
    {
      name: "one of two heating",
      devices: [zone("A", { HEAT_ON: true }), zone("B")],
      line: "1 zone\nheating",
      sub: "Warming up: A",
      dot: "dot",
      hour: 18,
      greeting: "Good evening",
    },
    {
      name: "three heating",
      devices: [zone("A", { HEAT_ON: true }), zone("B", { HEAT_ON: true }), zone("C", { HEAT_ON: true })],
      line: "3 zones\nheating",
      sub: "Warming up: A, B, C",
      dot: "dot",
    },
    {
      name: "four heating",
      devices: ["A", "B", "C", "D"].map((n) => zone(n, { HEAT_ON: true })),
      line: "4 zones\nheating",
      sub: "Warming up: A, B, C and more",
      dot: "dot",
    },
    {
      name: "one offline",
      devices: [zone("A", { OFFLINE: true, HEAT_ON: true }), zone("B")],
      line: "1 zone offline",
      sub: "1 zone is offline",
      dot: "dot bad",
    },
    {
      name: "two offline",
      devices: [zone("A", { OFFLINE: true }), zone("B", { OFFLINE: true })],
      line: "2 zones offline",
      sub: "2 zones are offline",
      dot: "dot bad",
    },
    {
      name: "some in standby, away and holiday",
      devices: [zone("A", { STANDBY: true }), zone("B"), zone("C")],
      live: { HUB_AWAY: true, HUB_HOLIDAY: true },
      line: "1 in standby\n2 idle · away · holiday",
      sub: "Holiday mode is on",
      dot: "dot",
    },
    {
      name: "all idle, away",
      devices: [zone("A"), zone("B")],
      live: { HUB_AWAY: true },
      line: "2 zones\nall idle · away",
      sub: "Away mode is on",
      dot: "dot",
    },
    {
      name: "all idle",
      devices: [zone("A")],
      line: "1 zones\nall idle",
      sub: "Your home is cosy, nothing is calling for heat",
      dot: "dot",
    },
    {
      name: "NTP stopped",
      devices: [zone("A")],
      system: { NTP_ON: "Stopped" },
      line: "1 zones\nall idle",
      dot: "dot warn",
    },
    {
      name: "NTP stopped and a zone offline",
      devices: [zone("A", { OFFLINE: true })],
      system: { NTP_ON: "Stopped" },
      line: "1 zone offline",
      dot: "dot bad",
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const body = statusBody(c.devices, { live: c.live, system: c.system });
      const { page } = await statusPage(stack, body, { at: at(c.hour ?? 10) });
      try {
        assert.equal(await page.textContent("#statusline"), c.line);
        assert.equal(await page.getAttribute("#statusdot", "class"), c.dot);
        if (c.sub) assert.equal(await page.textContent("#herosub"), c.sub);
        if (c.greeting) assert.equal(await page.textContent("#greeting"), c.greeting);
        assert.equal(await page.textContent("#clocktime"), String(c.hour ?? 10).padStart(2, "0") + ":30");
        assert.equal(await page.locator("#zonegrid .card").count(), c.devices.length);
        assert.equal(await page.isHidden("#cancelholds"), true);
      } finally {
        await page.close();
      }
    });
  }
});

describe("failed requests", () => {
  // The household reads what it means; the text behind it is under Details.
  const cases = [
    {
      name: "server error text",
      status: 500,
      body: '{"error":"no hub found yet"}',
      toast: "Can't reach the heating hub.",
      details: "no hub found yet",
    },
    {
      name: "no error text",
      status: 502,
      body: "{}",
      toast: "Can't reach the heating hub.",
      details: "HTTP 502",
    },
    {
      name: "not JSON",
      status: 200,
      body: "<html>proxy</html>",
      toast: "Can't reach the heating hub.",
      details: "bad JSON from server",
    },
    {
      name: "error in a 200 body",
      status: 200,
      body: '{"error":"hub gave no reply"}',
      toast: "The heating hub is not answering.",
      details: "hub gave no reply",
    },
    { name: "no answer from the dashboard", abort: true, toast: "Can't reach the dashboard.", details: /./ },
  ];
  for (const c of cases) {
    it(`a status load: ${c.name}`, async () => {
      const { page, holder } = await statusPage(stack, statusBody([zone("Kept")]));
      try {
        holder.fail = c.abort ? "abort" : { status: c.status, body: c.body };
        await page.click("#refresh");
        assert.equal(await toastText(page, /reach|answering/), c.toast);
        assert.match(
          await toastDetails(page),
          c.details instanceof RegExp ? c.details : new RegExp("^" + c.details + "$")
        );
        assert.equal(await page.getAttribute("#toast", "class"), "toast show err");
        assert.equal(await page.textContent("#statusline"), "Hub unreachable");
        assert.equal(await page.getAttribute("#statusdot", "class"), "dot bad");
        assert.equal(await page.textContent("#zonegrid .card .card-name"), "Kept");
      } finally {
        await page.close();
      }
    });
  }

  // The dashboard's own refusals, as it words them, and a request that never got an answer.
  const actionCases = [
    {
      error: "temp 50 out of range 5..35",
      toast: "50° is above the highest target, 35°.",
      shot: "toast-range",
    },
    { error: "temp 2 out of range 5..35", toast: "2° is below the lowest target, 5°." },
    {
      error: "temp must be a number",
      toast: "The target temperature must be a number — nothing was changed.",
    },
    {
      error: "dial tcp 127.0.0.1:4242: connect: connection refused",
      toast: "Can't reach the heating hub — nothing was changed.",
      shot: "toast-unreachable",
    },
    {
      error: "hub gave no reply: EOF",
      toast: "The heating hub did not answer — the change may not have been made.",
    },
    { error: "name taken", toast: "The change did not go through." },
    { abort: true, toast: "Can't reach the dashboard — nothing was changed." },
  ];
  for (const c of actionCases) {
    it(`a failed action (${c.error || "no answer"}) says so plainly and does not reload`, async () => {
      const { page, holder } = await statusPage(stack, statusBody([zone("Cold")]));
      try {
        holder.actionFail = c.abort ? "abort" : c.error;
        let loads = 0;
        page.on("request", (r) => r.url().includes("/api/status") && loads++);
        await page.hover("#zonegrid .card");
        await page.click('#zonegrid .card [data-quick="up"]');
        assert.equal(await toastText(page, /\.$/), c.toast);
        if (c.error) assert.equal(await toastDetails(page), c.error);
        else assert.notEqual(await toastDetails(page), "");
        if (c.shot) {
          await page.setViewportSize({ width: 390, height: 844 });
          await screenshot(page, c.shot);
        }
        await page.waitForTimeout(300);
        assert.equal(loads, 0);
      } finally {
        await page.close();
      }
    });
  }

  it("a second error toast replaces the first and hides 6 s after it appeared", async () => {
    // The fake clock belongs to the whole browser context: this test has its own.
    const own = await launchChromium();
    const page = await own.context.newPage();
    await page.clock.install();
    const holder = { body: statusBody([zone("A")]) };
    await fakeApi(page, holder);
    await page.goto(stack.base + "/");
    try {
      for (let i = 0; !(await page.evaluate(() => window.__brasolo?.Status() != null)); i++) {
        assert.ok(i < 50, "no status loaded");
        await new Promise((r) => setTimeout(r, 100));
      }
      await page.clock.pauseAt(Date.now() + 1000);
      await page.evaluate(() => __brasolo.Toast("first", true));
      await page.clock.runFor(4000);
      await page.evaluate(() => __brasolo.Toast("second", true));
      assert.equal(await page.textContent("#toast"), "second");
      await page.clock.runFor(5900);
      assert.equal(await page.getAttribute("#toast", "class"), "toast show err");
      await page.clock.runFor(200);
      assert.equal(await page.getAttribute("#toast", "class"), "toast");
    } finally {
      await own.close();
    }
  });
});

describe("status polling", () => {
  // Answers every status request only after `ms`, counting those in flight.
  async function slowStatus(page, holder, ms) {
    const seen = { urls: [], inFlight: 0, most: 0 };
    await page.route("**/api/status*", async (route) => {
      seen.urls.push(new URL(route.request().url()).search);
      seen.most = Math.max(seen.most, ++seen.inFlight);
      await new Promise((r) => setTimeout(r, ms));
      seen.inFlight--;
      await route.fulfill({ json: holder.body });
    });
    return seen;
  }

  it("never has two loads in flight: loads asked for meanwhile share one forced load after it", async () => {
    const { page, holder } = await statusPage(stack, statusBody([zone("A")]));
    try {
      const seen = await slowStatus(page, holder, 400);
      await page.evaluate(() =>
        Promise.all([__brasolo.LoadStatus(false), __brasolo.LoadStatus(true), __brasolo.LoadStatus(false)])
      );
      assert.deepEqual(seen.urls, ["", "?force=1"]);
      assert.equal(seen.most, 1);
    } finally {
      await page.close();
    }
  });

  it("loads at once when a hidden page is shown again", async () => {
    const { page, holder } = await statusPage(stack, statusBody([zone("A")]));
    try {
      const seen = await slowStatus(page, holder, 0);
      await setHidden(page, true);
      await page.waitForTimeout(300);
      assert.deepEqual(seen.urls, []);
      await setHidden(page, false);
      for (let i = 0; i < 30 && seen.urls.length === 0; i++) await page.waitForTimeout(100);
      assert.deepEqual(seen.urls, [""]);
    } finally {
      await page.close();
    }
  });
});

describe("tabs", () => {
  it("switch the section, the active button and the photograph", async () => {
    const { page } = await statusPage(stack, statusBody([zone("A")]));
    try {
      for (const [tab, photo] of Object.entries(PHOTO_OF_TAB)) {
        await page.click(`#tabs [data-tab="${tab}"]`);
        const got = await page.evaluate(() => ({
          tab: document.body.dataset.tab,
          active: [...document.querySelectorAll("#tabs .active")].map((b) => b.dataset.tab),
          shown: [...document.querySelectorAll("main > section")]
            .filter((s) => getComputedStyle(s).display !== "none")
            .map((s) => s.id),
          image: getComputedStyle(document.querySelector(".backdrop")).backgroundImage,
          hash: location.hash,
        }));
        assert.equal(got.tab, tab);
        assert.deepEqual(got.active, [tab]);
        assert.deepEqual(got.shown, ["tab-" + tab]);
        assert.ok(got.image.includes("/img/" + photo.replace(/ /g, "%20")), `${tab}: ${got.image}`);
        assert.equal(got.hash, "");
      }
      const res = await page.request.get(stack.base + "/img/" + encodeURIComponent(PHOTO_OF_TAB.zone));
      assert.equal(res.headers()["content-type"], "image/png");
    } finally {
      await page.close();
    }
  });

  const links = [
    { path: "/#host", tab: "host" },
    { path: "/#zone", tab: "zone" },
    { path: "/#nowhere", tab: "overview" },
  ];
  for (const c of links) {
    it(`deep link ${c.path} shows ${c.tab}`, async () => {
      const { page } = await statusPage(stack, statusBody([zone("A")]), { path: c.path });
      try {
        // The link is followed at the first 200 ms check after a status has loaded.
        if (c.tab === "overview") await page.waitForTimeout(600);
        else await page.waitForFunction((t) => document.body.dataset.tab === t, c.tab, { timeout: 3000 });
        assert.equal(await page.getAttribute("body", "data-tab"), c.tab);
        const shown = await page.$$eval("main > section", (ss) =>
          ss.filter((x) => getComputedStyle(x).display !== "none").map((x) => x.id)
        );
        assert.deepEqual(shown, ["tab-" + c.tab]);
      } finally {
        await page.close();
      }
    });
  }
});

describe("assets", () => {
  it("fonts come from the dashboard and no request leaves it", async () => {
    const { page } = await statusPage(stack, statusBody([zone("A")]));
    try {
      const families = await page.evaluate(async () => {
        await document.fonts.ready;
        await document.fonts.load('500 20px "Playfair Display"');
        return [...document.fonts]
          .filter((f) => f.status === "loaded")
          .map((f) => f.family.replace(/"/g, ""));
      });
      assert.ok(families.includes("Inter"), families.join());
      assert.ok(families.includes("Playfair Display"), families.join());
      const outside = stack.requests.filter((u) => !u.startsWith(stack.base + "/") && !u.startsWith("data:"));
      assert.deepEqual(outside, []);
    } finally {
      await page.close();
    }
  });

  // The overview's photo, then (2.5 s after the load) the Zones tab's, the one most
  // likely opened next; no other tab's, and each as the AVIF of the width the window
  // needs, never the PNG.
  const windows = [
    { name: "a phone", width: 390, height: 844, form: "-800.avif" },
    { name: "a desktop", width: 1280, height: 800, form: ".avif" },
  ];
  for (const w of windows) {
    it(`on ${w.name} fetches the overview's photo and the next tab's only, as ${w.form}`, async () => {
      const photos = [];
      const page = await stack.context.newPage();
      page.on("request", (r) => r.url().includes("/img/") && photos.push(decodeURIComponent(r.url())));
      try {
        await page.setViewportSize({ width: w.width, height: w.height });
        const next = page.waitForRequest((r) => r.url().includes("Autumn%20Glow"), { timeout: 10000 });
        await page.goto(stack.base + "/");
        await next;
        await page.waitForTimeout(1000); // room for any further photo to be asked for
        const as = (png) => "/img/" + png.replace(/\.png$/, w.form);
        assert.deepEqual(
          photos.map((u) => u.slice(u.indexOf("/img/"))),
          [as(PHOTO_OF_TAB.overview), as(PHOTO_OF_TAB.zone)]
        );
      } finally {
        await page.close();
      }
    });
  }

  // What the head preloads is what the first screen then uses: a module left off the
  // list is fetched only once an earlier one asked for it (a round trip more each
  // time on a slow link), and one preloaded but not used costs its bytes for nothing.
  it("preloads exactly the modules the first screen uses", async () => {
    const page = await stack.context.newPage();
    await fakeApi(page, { body: statusBody([zone("A"), zone("B", { STANDBY: true })]) });
    try {
      await page.goto(stack.base + "/");
      await page.waitForFunction(() => window.__brasolo?.Status() != null);
      const listed = await page.$$eval('link[rel="modulepreload"]', (ls) => ls.map((l) => l.href));
      // The page's scripts and every module they import, at whatever depth (the
      // other tabs' modules, imported when needed, are not among them).
      const used = await page.evaluate(async () => {
        const seen = new Set();
        const todo = [...document.querySelectorAll('script[type="module"]')].map((s) => s.src);
        while (todo.length) {
          const url = todo.pop();
          if (seen.has(url)) continue;
          seen.add(url);
          const text = await (await fetch(url)).text();
          for (const m of text.matchAll(/^import\s[^;]*?from\s+"([^"]+)"|^import\s+"([^"]+)"/gm))
            todo.push(new URL(m[1] || m[2], url).href);
        }
        return [...seen];
      });
      assert.deepEqual([...new Set(listed)].sort(), used.sort());
    } finally {
      await page.close();
    }
  });

  // The fonts: on a first visit none is asked for before the cards are drawn (they
  // would share a slow link with what the cards need); a browser that has had them
  // turns them on from the start. Either way only the faces drawn are fetched, each
  // from one address.
  const fontVisits = [
    { name: "a first visit", had: false, atCards: "not all", earlyFonts: [] },
    { name: "a later visit", had: true, atCards: "all" },
  ];
  for (const v of fontVisits) {
    it("fonts on " + v.name, async () => {
      // A browser of its own: fonts another page has had are not fetched again.
      const own = await launchChromium();
      const page = await own.context.newPage();
      await fakeApi(page, { body: statusBody([zone("A"), zone("B", { STANDBY: true })]) });
      await page.addInitScript((had) => {
        if (had) localStorage.setItem("brasolo-fonts", "1");
        else localStorage.removeItem("brasolo-fonts");
        new MutationObserver((_, obs) => {
          if (!document.querySelector("#zonegrid .card")) return;
          obs.disconnect();
          window.__atCards = { media: document.getElementById("fonts").media, t: performance.now() };
        }).observe(document, { childList: true, subtree: true });
      }, v.had);
      try {
        await page.goto(stack.base + "/");
        await page.waitForFunction(() => window.__atCards);
        await page.waitForFunction(
          () => document.getElementById("fonts").media === "all" && document.fonts.status === "loaded"
        );
        await page.evaluate(() => document.fonts.ready);
        const seen = await page.evaluate(() => ({
          atCards: window.__atCards.media,
          fonts: performance
            .getEntriesByType("resource")
            .filter((e) => e.name.endsWith(".woff2"))
            .map((e) => ({ url: e.name, early: e.startTime < window.__atCards.t })),
          drawn: [...document.fonts]
            .filter((f) => f.status === "loaded")
            .map((f) => {
              const pkg = f.family.replace(/"/g, "").toLowerCase().replace(/ /g, "-");
              return `${pkg}-latin-${f.weight}-${f.style}.woff2`;
            }),
        }));
        assert.equal(seen.atCards, v.atCards);
        if (v.earlyFonts)
          assert.deepEqual(
            seen.fonts.filter((f) => f.early),
            v.earlyFonts
          );
        const names = seen.fonts.map((f) => f.url.slice(f.url.lastIndexOf("/") + 1));
        assert.ok(seen.drawn.length > 0);
        assert.deepEqual(names.sort(), [...seen.drawn].sort());
      } finally {
        await own.close();
      }
    });
  }

  it("a tab whose code cannot be had reloads the page on it, then says so", async () => {
    const page = await stack.context.newPage();
    await fakeApi(page, { body: statusBody([zone("A")]) });
    await page.route("**/js/host.js", (r) => r.fulfill({ status: 404, body: "404 page not found" }));
    try {
      await page.goto(stack.base + "/");
      await page.waitForFunction(() => window.__brasolo?.Status() != null);
      await page.evaluate(() => sessionStorage.removeItem("brasolo-reloaded"));
      await page.evaluate(() => void __brasolo.SwitchTab("host")).catch(() => {});
      // Back on the tab after the reload, which fails again: shown, not reloaded.
      await page.waitForFunction(() => location.hash === "#host" && window.__brasolo?.Status() != null);
      assert.match(await toastText(page, /could not be loaded/), /^This view could not be loaded: /);
      assert.ok(await page.evaluate(() => sessionStorage.getItem("brasolo-reloaded")), "reloaded");
      assert.equal(await page.getAttribute("body", "data-tab"), "host");
    } finally {
      await page.close();
    }
  });

  const files = [
    { path: "/site.webmanifest", type: "application/manifest+json" },
    { path: "/icons/icon.svg", type: "image/svg+xml" },
    { path: "/icons/icon-192.png", type: "image/png" },
    { path: "/icons/icon-512.png", type: "image/png" },
    { path: "/icons/apple-touch-icon.png", type: "image/png" },
    { path: "/icons/favicon-16.png", type: "image/png" },
    { path: "/icons/favicon-32.png", type: "image/png" },
    { path: "/fonts/fonts.css", type: "text/css; charset=utf-8" },
    { path: "/fonts/inter-latin-400-normal.woff2", type: "font/woff2" },
  ];
  for (const f of files) {
    it(`serves ${f.path}`, async () => {
      const res = await fetch(stack.base + f.path);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get("content-type"), f.type);
    });
  }

  it("the manifest installs Brasolo standalone with its 192 and 512 icons", async () => {
    const m = await (await fetch(stack.base + "/site.webmanifest")).json();
    assert.equal(m.name, "Brasolo");
    assert.equal(m.display, "standalone");
    assert.deepEqual(
      m.icons.filter((i) => i.type === "image/png").map((i) => i.sizes),
      ["192x192", "512x512"]
    );
  });
});
