// The alerts in the page: a low battery raised by the simulator shows as the bell's
// count and above the zone cards; the bell opens the list, where it is acknowledged;
// the settings take a webhook (a receiver of this test's own on loopback), whose
// test alert arrives and whose last delivery is shown beside it. Pictures of the
// list and the settings at phone and desktop size are kept in test-results/.
import assert from "node:assert/strict";
import http from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RESULTS, openPage, simZones, startStack } from "./harness.mjs";

let stack;
let receiver;
const received = [];

before(async () => {
  receiver = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      received.push({ path: req.url, headers: req.headers, body });
      res.end();
    });
  });
  await new Promise((r) => receiver.listen(0, "127.0.0.1", r));
  stack = await startStack({ zones: 3, config: { historyPollMs: 300 } });
});
after(async () => {
  if (stack) await stack.stop();
  if (receiver) receiver.close();
});

const until = async (what, f, ms = 10000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await f();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out: " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
};

async function openAlerts() {
  return (await (await fetch(stack.base + "/api/alerts")).json()).alerts.filter((a) => a.open);
}

describe("alerts", () => {
  it("a low battery shows on the bell and the overview, and is acknowledged in the list", async () => {
    const [zone] = Object.keys(await simZones(stack));
    await stack.sim({ SIM_ZONE: { name: zone, lowBattery: true } });
    const alert = await until("the alert", async () =>
      (await openAlerts()).find((a) => a.kind === "lowBattery" && a.zone === zone)
    );
    const page = await openPage(stack);
    try {
      const open = (await openAlerts()).length;
      await page.waitForFunction(
        (n) => document.querySelector("#alertcount").textContent === String(n),
        open
      );
      assert.equal(await page.locator("#alertcount").isVisible(), true);
      assert.equal(await page.getAttribute("#alertbell", "aria-label"), `Alerts: ${open} open`);
      const row = page.locator(`#overview-alerts [data-alert="${alert.id}"]`);
      assert.match(await row.textContent(), /battery is low/);

      await page.click("#alertbell");
      await page.waitForFunction(() => document.body.dataset.tab === "alerts");
      const listed = page.locator(`#alertlistall [data-alert="${alert.id}"]`);
      await listed.waitFor();
      assert.match(await listed.textContent(), /open/);
      await listed.locator("[data-ack]").click();
      await until("acknowledged", async () =>
        (await openAlerts()).find((a) => a.id === alert.id && a.acknowledged)
      );
      await page.waitForFunction(
        (id) => !document.querySelector(`#alertlistall [data-alert="${id}"] [data-ack]`),
        alert.id
      );
      assert.match(await listed.textContent(), /open, seen/);

      // Mended: the pushed event draws it as resolved, without a reload.
      await stack.sim({ SIM_ZONE: { name: zone, lowBattery: false } });
      await page.waitForFunction(
        (id) => /resolved/.test(document.querySelector(`#alertlistall [data-alert="${id}"]`)?.textContent),
        alert.id
      );
    } finally {
      await page.close();
    }
  });

  it("settings take a webhook whose test alert arrives", async () => {
    const page = await openPage(stack, { path: "/#alerts" });
    try {
      await page.waitForSelector("#alertsettings");
      await page.click("#addhook");
      const url = `http://127.0.0.1:${receiver.address().port}/house/3f9c2a7b81d04e55aa`;
      await page.fill("#hooks .hookrow:last-child .hookurl", url);
      await page.selectOption("#hooks .hookrow:last-child .hookformat", "ntfy");
      await page.fill('[data-rule="frost"][data-param="belowC"]', "9");
      await page.click('#alertsettings button[type="submit"]');
      await page.waitForSelector('[data-test="webhook:0"]:not([disabled])');
      const saved = await (await fetch(stack.base + "/api/alerts/settings")).json();
      assert.equal(saved.settings.rules.frost.belowC, 9);
      // The token in the address is never shown back.
      assert.equal(JSON.stringify(saved).includes("3f9c2a7b81d04e55aa"), false);
      assert.equal(await page.inputValue("#hooks .hookurl"), saved.settings.webhooks[0].url);

      await page.click('[data-test="webhook:0"]');
      const hit = await until("the test alert", () =>
        received.find((r) => r.headers.title === "Brasolo test alert")
      );
      assert.equal(hit.path, "/house/3f9c2a7b81d04e55aa");
      assert.match(hit.body, /test alert/);
      await page.waitForSelector("#hooks .lastpush.ok", { timeout: 10000 });

      // Saved again unchanged, the masked address still stands for the real one.
      await page.click('#alertsettings button[type="submit"]');
      await page.waitForSelector('[data-test="webhook:0"]:not([disabled])');
      const before = received.length;
      await page.click('[data-test="webhook:0"]');
      await until("the second test alert", () => received.length > before);
      assert.equal(received.at(-1).path, "/house/3f9c2a7b81d04e55aa");
    } finally {
      await page.close();
    }
  });

  it("pictures of the list and the settings", async () => {
    const [zone] = Object.keys(await simZones(stack));
    await stack.sim({ SIM_ZONE: { name: zone, offline: true } });
    for (const [name, size] of [
      ["desktop", { width: 1280, height: 800 }],
      ["phone", { width: 390, height: 844 }],
    ]) {
      const page = await openPage(stack, { ...size, path: "/#alerts" });
      try {
        await page.waitForSelector("#alertsettings");
        await page.screenshot({ path: join(RESULTS, `alerts-${name}.png`), fullPage: true });
        await page.evaluate(() => window.__brasolo.SwitchTab("overview"));
        await page.waitForSelector("#overview-alerts:not([hidden]) .alertrow");
        await page.screenshot({ path: join(RESULTS, `alerts-overview-${name}.png`) });
      } finally {
        await page.close();
      }
    }
    await stack.sim({ SIM_ZONE: { name: zone, offline: false } });
  });
});
