// The Hub, Host, Phone link and Advanced tabs: the hub's clock read without a
// zone shift, the address cell, the controls and the actions they post, the
// host gauges and their refresh, the phone view and its fallback, and the raw
// command box against the simulator.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fakeApi, statusBody, zone } from "./fixtures.mjs";
import { openPage, startStack, toastText } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 3 })));
after(async () => stack && (await stack.stop()));

const SYSTEM = {
  NTP_ON: "Running",
  TIME_ZONE: 0,
  DST_AUTO: true,
  DST_ON: false,
  FORMAT: 2,
  CORF: "C",
  HUB_TYPE: 2,
  GLOBAL_SYSTEM_TYPE: "HeatOnly",
  GLOBAL_HC_MODE: "HEATING",
  HEATING_LEVELS: 4,
  ZIGBEE_CHANNEL: 11,
  LEGACY_LOCAL_PORT: 4242,
  EXTENDED_HISTORY: "Off",
};

// A page on `tab` whose status and actions are made up; `routes` adds replies
// for other paths ({path glob: handler(route)}). `dialogs` collects every
// question asked, answered with `answer`.
async function fakePage(tab, { system = {}, live = {}, routes = {}, answer = true, timezone } = {}) {
  const page = await stack.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  if (timezone) {
    const cdp = await stack.context.newCDPSession(page);
    await cdp.send("Emulation.setTimezoneOverride", { timezoneId: timezone });
  }
  const body = statusBody([zone("Kitchen", { DEVICE_ID: 2 }), zone("Hall <b>", { DEVICE_ID: 1 })], {
    system: { ...SYSTEM, ...system },
    live,
  });
  const holder = { body };
  await fakeApi(page, holder);
  for (const [glob, handler] of Object.entries(routes)) await page.route(glob, handler);
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    answer ? d.accept() : d.dismiss();
  });
  await page.goto(stack.base + "/#" + tab);
  await page.waitForFunction(
    (t) => window.__brasolo?.Status() != null && document.body.dataset.tab === t,
    tab
  );
  return { page, holder, dialogs };
}

const cellOf = (page, label) =>
  page
    .locator("table.kv tr", { has: page.locator("th", { hasText: label }) })
    .locator("td")
    .first();

describe("hub view", () => {
  for (const timezone of ["UTC", "Pacific/Auckland", "America/Los_Angeles"]) {
    it("shows HUB_TIME without a zone shift in " + timezone, async () => {
      const { page } = await fakePage("hub", { timezone, live: { HUB_TIME: 1700000000 } });
      try {
        assert.equal(await cellOf(page, "Hub local time").locator("b").textContent(), "22:13:20");
        assert.match(await cellOf(page, "Hub local time").locator(".muted").textContent(), /14/);
      } finally {
        await page.close();
      }
    });
  }

  it("draws the information panel, escaping zone names", async () => {
    const { page } = await fakePage("hub", { system: { ZIGBEE_CHANNEL: 15 }, live: { TIMESTAMP_SYSTEM: 0 } });
    try {
      assert.equal(await page.inputValue("#hub-channel"), "15");
      assert.equal(await page.locator("#hub-channel option").count(), 16);
      assert.equal(await cellOf(page, "Firmware").textContent(), "2218 (hub type 2)");
      assert.equal(await cellOf(page, "System type").textContent(), "HeatOnly · HEATING");
      assert.equal(await cellOf(page, "System settings changed").textContent(), "—");
      assert.equal(await cellOf(page, "Zones").textContent(), "Hall <b> (1) Kitchen (2)");
      assert.equal(await cellOf(page, "DST").textContent(), "Auto (currently off)");
      assert.equal(await page.inputValue("#hub-format"), "7DAY");
    } finally {
      await page.close();
    }
  });

  it("keeps a half-made change across a status refresh, and shows the hub's new state around it", async () => {
    const { page, holder } = await fakePage("hub", { system: { ZIGBEE_CHANNEL: 15 } });
    try {
      await page.fill("#hub-holstart", "2027-01-02T08:00");
      await page.selectOption("#hub-channel", "20");
      holder.body = statusBody([zone("Kitchen", { DEVICE_ID: 2 })], {
        system: { ...SYSTEM, ZIGBEE_CHANNEL: 15, TIME_ZONE: 1 },
      });
      await page.evaluate(() => __brasolo.LoadStatus(false));
      assert.equal(await cellOf(page, "Time zone offset").textContent(), "1 h");
      assert.equal(await page.inputValue("#hub-tz"), "1");
      assert.equal(await page.inputValue("#hub-holstart"), "2027-01-02T08:00");
      assert.equal(await page.inputValue("#hub-channel"), "20");
    } finally {
      await page.close();
    }
  });

  const addressCases = [
    {
      name: "found",
      reply: { json: { host: "10.0.0.5", port: 4242, searching: false } },
      text: /^10\.0\.0\.5:4242 Find hub again$/,
    },
    {
      name: "searching with an error",
      reply: { json: { searching: true, lastError: "no <answer>" } },
      text: /^Searching the network… · no <answer> Find hub again$/,
    },
    { name: "not found", reply: { json: { searching: false } }, text: /^Not found Find hub again$/ },
    {
      name: "request failed",
      reply: { status: 500, json: { error: "boom" } },
      text: /^configured in config\.json$/,
    },
  ];
  for (const c of addressCases) {
    it("hub address cell: " + c.name, async () => {
      const { page } = await fakePage("hub", { routes: { "**/api/hub": (r) => r.fulfill(c.reply) } });
      try {
        await page.waitForFunction(() => !document.querySelector("#hub-addr").textContent.startsWith("…"));
        assert.match((await page.textContent("#hub-addr")).replace(/\s+/g, " ").trim(), c.text);
      } finally {
        await page.close();
      }
    });
  }

  // Each case: what to do, then the body posted (or none) and the toast.
  const actionCases = [
    {
      name: "away on",
      live: { HUB_AWAY: false },
      act: (p) => p.click("text=Turn away on"),
      posted: { action: "away", on: true },
    },
    {
      name: "away off",
      live: { HUB_AWAY: true },
      act: (p) => p.click("text=Turn away off"),
      posted: { action: "away", on: false },
    },
    { name: "NTP stop", act: (p) => p.click('[data-hact="ntpOff"]'), posted: { action: "ntp", on: false } },
    {
      name: "DST auto in NZ",
      act: async (p) => (await p.selectOption("#hub-dst", "NZ"), p.click('[data-hact="dstOn"]')),
      posted: { action: "dst", on: true, region: "NZ" },
    },
    {
      name: "unit",
      act: async (p) => (await p.selectOption("#hub-unit", "F"), p.click('[data-hact="unit"]')),
      posted: { action: "setTempFormat", unit: "F" },
    },
    {
      name: "format, after the question",
      act: async (p) => (await p.selectOption("#hub-format", "5DAY/2DAY"), p.click('[data-hact="format"]')),
      posted: { action: "setFormat", format: "5DAY/2DAY" },
      asked: ["Changing the schedule format rewrites every zone's programme. Continue?"],
    },
    {
      name: "format refused",
      answer: false,
      act: async (p) => (await p.selectOption("#hub-format", "5DAY/2DAY"), p.click('[data-hact="format"]')),
      posted: null,
      asked: ["Changing the schedule format rewrites every zone's programme. Continue?"],
    },
    {
      name: "channel",
      act: async (p) => (await p.selectOption("#hub-channel", "20"), p.click('[data-hact="channel"]')),
      posted: { action: "setChannel", channel: "20" },
      toast: "Changing to channel 20, stats are re-joining…",
      asked: [
        "Move the ZigBee network from channel 11 to 20?\n\nEvery thermostat will drop off and re-join, which can take several minutes. Occasionally a stat needs re-pairing afterwards.",
      ],
    },
    {
      name: "current channel",
      act: (p) => p.click('[data-hact="channel"]'),
      posted: null,
      toast: "Already on channel 11",
      err: false,
    },
    {
      name: "holiday with one date",
      act: async (p) => (await p.fill("#hub-holstart", "2024-12-20T10:00"), p.click('[data-hact="holiday"]')),
      posted: null,
      toast: "Pick both dates",
      err: true,
    },
    {
      name: "holiday",
      act: async (p) => {
        await p.fill("#hub-holstart", "2024-12-20T10:00");
        await p.fill("#hub-holend", "2024-12-27T18:30");
        await p.click('[data-hact="holiday"]');
      },
      posted: { action: "holiday", start: "2024-12-20T10:00", end: "2024-12-27T18:30" },
      toast: "Holiday set",
    },
    {
      name: "flash LED",
      act: (p) => p.click("text=Flash hub LED"),
      posted: { action: "identify" },
      toast: "Hub LED flashing",
    },
  ];
  for (const c of actionCases) {
    it("posts: " + c.name, async () => {
      const { page, holder, dialogs } = await fakePage("hub", { live: c.live, answer: c.answer !== false });
      try {
        await c.act(page);
        if (c.toast) {
          assert.equal(
            await toastText(page, new RegExp(c.toast.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))),
            c.toast
          );
          if (c.err !== undefined) assert.equal(await page.locator("#toast.err").count(), c.err ? 1 : 0);
        }
        if (c.posted) await waitPosted(page, holder);
        else await page.waitForTimeout(300);
        assert.deepEqual(holder.posted, c.posted ? [c.posted] : []);
        assert.deepEqual(dialogs, c.asked || []);
      } finally {
        await page.close();
      }
    });
  }
});

async function waitPosted(page, holder) {
  for (let i = 0; i < 50 && holder.posted.length === 0; i++) await page.waitForTimeout(100);
}

const MB = 1024 * 1024;
function hostReport({ temperature = null, upAgo = 3600e3 } = {}) {
  const now = Date.now();
  return {
    machine: {
      name: "pi<4>",
      model: "Raspberry Pi 4",
      os: "Debian 12",
      architecture: "arm64",
      cores: 4,
      upSince: now - upAgo,
      timeZone: "UTC",
      now,
    },
    live: {
      cpuPercent: 12.4,
      temperatureCelsius: temperature,
      memoryTotal: 3884376 * 1024,
      memoryAvailable: 2000000 * 1024,
      diskTotal: 32000 * MB,
      diskFree: 30000 * MB,
    },
    app: {
      version: "1.0",
      runtime: "g++ 12",
      started: now - 50e3,
      memory: 1536,
      cpuPercent: 0.25,
      data: "/var/lib/brasolo",
      dataSize: 150000,
      hubHost: "10.0.0.5",
    },
    network: {
      interfaces: [{ name: "eth0", kind: "Wired", addresses: ["10.0.0.9"] }],
      urls: ["http://10.0.0.9:8484"],
      port: 8484,
    },
  };
}

describe("host view", () => {
  const cases = [
    {
      name: "no temperature",
      report: () => hostReport(),
      labels: ["Processor", "Memory", "Disk space", "Brasolo itself"],
    },
    {
      name: "hot",
      report: () => hostReport({ temperature: 85 }),
      labels: ["Processor", "Processor temperature", "Memory", "Disk space", "Brasolo itself"],
      temp: { fig: "85.0°C", small: "Hot: it will slow itself down", cls: "gfig bad" },
    },
    {
      name: "warm",
      report: () => hostReport({ temperature: 72.34, upAgo: 27 * 3600e3 }),
      labels: ["Processor", "Processor temperature", "Memory", "Disk space", "Brasolo itself"],
      temp: { fig: "72.3°C", small: "Warm", cls: "gfig warn" },
      up: "1 day, 3 h",
    },
  ];
  for (const c of cases) {
    it("gauges: " + c.name, async () => {
      const { page } = await fakePage("host", {
        routes: { "**/api/host": (r) => r.fulfill({ json: c.report() }) },
      });
      try {
        await page.waitForSelector("#host-gauges .gauge");
        const gauges = await page.$$eval("#host-gauges .gauge", (els) =>
          els.map((g) => ({
            label: g.querySelector(".glabel").textContent,
            fig: g.querySelector(".gfig").textContent,
            cls: g.querySelector(".gfig").className,
            small: g.querySelector(".gsmall")?.textContent,
            bar: g.querySelector(".gbar > span")?.style.width,
          }))
        );
        assert.deepEqual(
          gauges.map((g) => g.label),
          c.labels
        );
        const mem = gauges.find((g) => g.label === "Memory");
        assert.deepEqual(mem, {
          label: "Memory",
          fig: "1.8 GB",
          cls: "gfig",
          small: "used of 3.7 GB · 1.9 GB spare",
          bar: "49%",
        });
        const app = gauges.find((g) => g.label === "Brasolo itself");
        assert.deepEqual([app.fig, app.small], ["1.5 KB", "memory · 0.3% processor"]);
        assert.equal(gauges[0].small, "4 cores");
        const temp = gauges.find((g) => g.label === "Processor temperature");
        if (c.temp) assert.deepEqual({ fig: temp.fig, small: temp.small, cls: temp.cls }, c.temp);
        assert.equal(await page.textContent("#host-title"), "pi<4>");
        assert.equal(await page.textContent("#host-sub"), "Raspberry Pi 4 · Debian 12");
        if (c.up) assert.equal(await cellOf(page, "Up for").textContent(), c.up);
        assert.equal(await cellOf(page, "Running for").textContent(), "0 min");
        assert.equal(await cellOf(page, "Data").textContent(), "/var/lib/brasolo (146 KB)");
        assert.equal(await cellOf(page, "Processor").textContent(), "4 cores (arm64)");
        assert.match(await page.textContent("#host-live"), /^· updated /);
      } finally {
        await page.close();
      }
    });
  }

  it("refreshes every 2 s only while the tab shows, and shows a failure in place of the gauges", async () => {
    let calls = 0;
    const { page } = await fakePage("host", {
      routes: {
        "**/api/host": (r) => (
          ++calls,
          calls === 2
            ? r.fulfill({ status: 500, json: { error: "probe <failed>" } })
            : r.fulfill({ json: hostReport() })
        ),
      },
    });
    try {
      await page.waitForSelector("#host-gauges .gauge");
      await page.waitForFunction(
        () => document.querySelector("#host-gauges").textContent === "probe <failed>",
        null,
        { timeout: 4000 }
      );
      await page.waitForSelector("#host-gauges .gauge", { timeout: 4000 });
      await page.click('[data-tab="overview"]');
      const seen = calls;
      await page.waitForTimeout(4500);
      assert.ok(calls <= seen + 1, `host asked ${calls - seen} times after leaving the tab`);
    } finally {
      await page.close();
    }
  });

  it("draws the real host report", async () => {
    const page = await openPage(stack, { path: "/#host" });
    try {
      await page.waitForSelector("#host-gauges .gauge");
      assert.ok((await page.locator("#host-gauges .gauge").count()) >= 4);
      assert.equal(await cellOf(page, "Hub").textContent(), "127.0.0.1");
    } finally {
      await page.close();
    }
  });
});

describe("phone view", () => {
  const FALLBACK =
    "The phone link needs the tray app or the Raspberry Pi service; the development server does not provide it. Other devices can still use this computer's network address with port 8484.";
  const cases = [
    {
      name: "with addresses and a name",
      reply: {
        json: {
          primary: "http://10.0.0.9:8484",
          urls: ["http://10.0.0.9:8484", "http://[fd00::9]:8484"],
          nameUrl: "http://brasolo.local:8484",
        },
      },
      qr: "/qr.png?text=http%3A%2F%2F10.0.0.9%3A8484",
      texts: [
        "Other addresses: http://[fd00::9]:8484",
        "Or type http://brasolo.local:8484",
        "Open full-screen QR",
      ],
      absent: [FALLBACK],
    },
    {
      name: "with one address",
      reply: { json: { primary: "http://10.0.0.9:8484", urls: ["http://10.0.0.9:8484"] } },
      qr: "/qr.png?text=http%3A%2F%2F10.0.0.9%3A8484",
      texts: ["Good to know"],
      absent: ["Other addresses", "Or type"],
    },
    {
      name: "without an address",
      reply: { json: { primary: "", urls: [] } },
      texts: ["No network address found. Is this computer connected to your home network?", FALLBACK],
    },
    {
      name: "request failed",
      reply: { status: 404, json: { error: "not here" } },
      texts: ["not here", FALLBACK],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { page } = await fakePage("phone", { routes: { "**/api/addresses": (r) => r.fulfill(c.reply) } });
      try {
        await page.waitForFunction(
          () => !document.querySelector("#phonedetail").textContent.includes("Loading")
        );
        const text = (await page.textContent("#phonedetail")).replace(/\s+/g, " ");
        for (const t of c.texts) assert.ok(text.includes(t), `missing ${t} in ${text}`);
        for (const t of c.absent || []) assert.ok(!text.includes(t), `unexpected ${t}`);
        if (c.qr) assert.equal(await page.getAttribute("#phonedetail img.qr", "src"), c.qr);
        else assert.equal(await page.locator("#phonedetail img").count(), 0);
      } finally {
        await page.close();
      }
    });
  }
});

describe("raw command", () => {
  const cases = [
    {
      name: "a read goes at once",
      input: '{"GET_LIVE_DATA":0}',
      asked: [],
      out: /"devices"/,
      logged: "GET_LIVE_DATA",
    },
    {
      name: "a write asks first",
      input: '{"SET_TEMP":[20,"Zone 1"]}',
      answer: true,
      asked: ['"SET_TEMP" looks like a write command. Send it to the hub?'],
      out: /./,
      logged: "SET_TEMP",
    },
    {
      name: "a refused write sends nothing",
      input: '{"SET_TEMP":[20,"Zone 1"]}',
      answer: false,
      asked: ['"SET_TEMP" looks like a write command. Send it to the hub?'],
      out: null,
    },
    {
      name: "a number has the empty key",
      input: " 5 ",
      answer: false,
      asked: ['"" looks like a write command. Send it to the hub?'],
      out: null,
    },
    { name: "not JSON", input: "{nope", asked: [], out: null, toast: "Not valid JSON" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const page = await openPage(stack, { path: "/#advanced" });
      const asked = [];
      page.on("dialog", (d) => (asked.push(d.message()), c.answer ? d.accept() : d.dismiss()));
      let posts = 0;
      page.on("request", (r) => r.url().endsWith("/api/action") && posts++);
      try {
        await page.waitForFunction(() => document.body.dataset.tab === "advanced");
        await page.fill("#rawcmd", c.input);
        await page.press("#rawcmd", "Enter");
        if (c.toast) assert.equal(await toastText(page), c.toast);
        if (c.out) {
          await page.waitForFunction(
            () => !["", "…"].includes(document.querySelector("#rawout").textContent),
            null,
            { timeout: 8000 }
          );
          assert.match(await page.textContent("#rawout"), c.out);
          await page.waitForFunction(
            (cmd) => document.querySelector("#logtable tbody").textContent.includes(cmd),
            c.logged,
            { timeout: 8000 }
          );
        } else {
          await page.waitForTimeout(300);
          assert.equal(posts, 0);
          assert.equal(await page.textContent("#rawout"), "");
        }
        assert.deepEqual(asked, c.asked);
      } finally {
        await page.close();
      }
    });
  }

  it("log table marks failed replies and escapes them", async () => {
    const log = [
      { at: "2024-11-03T06:15:02Z", ms: 12, cmd: '{"INFO":0}', ok: true, reply: "{}" },
      { at: "2024-11-03T06:15:03Z", ms: 3000, cmd: "<b>x</b>", ok: false, reply: "timeout <here>" },
    ];
    const { page } = await fakePage("advanced", {
      routes: { "**/api/log": (r) => r.fulfill({ json: log }) },
    });
    try {
      await page.waitForSelector("#logtable tbody tr");
      const rows = await page.$$eval("#logtable tbody tr", (trs) =>
        trs.map((tr) =>
          [...tr.cells]
            .slice(1)
            .map((td) => td.textContent)
            .concat(tr.querySelector(".chip.bad") ? "bad" : "ok")
        )
      );
      assert.deepEqual(rows, [
        ["12", '{"INFO":0}', "{}", "ok"],
        ["3000", "<b>x</b>", "timeout <here>", "bad"],
      ]);
    } finally {
      await page.close();
    }
  });
});
