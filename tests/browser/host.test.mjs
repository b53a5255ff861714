// The Host, Phone link and Advanced tabs: the host gauges and their refresh, the
// phone view and its fallback, and the raw command box against the simulator.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { cellOf, fakePage } from "./fixtures.mjs";
import { openPage, startStack, toastText } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 3 })));
after(async () => stack && (await stack.stop()));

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
      const { page } = await fakePage(stack, "host", {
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
    const { page } = await fakePage(stack, "host", {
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
    "A phone reaches the dashboard when it listens on the home network: the Raspberry Pi service does, and so does the demo started with scripts/demo --lan. Then open this computer's network address with port 8484.";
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
      const { page } = await fakePage(stack, "phone", {
        routes: { "**/api/addresses": (r) => r.fulfill(c.reply) },
      });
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
        await page.waitForFunction(
          () => document.body.dataset.tab === "advanced" && __brasolo.TabReady("advanced")
        );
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
    const { page } = await fakePage(stack, "advanced", {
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
