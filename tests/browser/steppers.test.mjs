// Quick taps on the target's − and + buttons, on a zone card and in the zone view:
// taps add up on the value shown, which says "pending" at once; one action goes
// out after a short pause, and the view settles on what the hub then reports.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { pauseSoon, statusBody, statusPage, zone } from "./fixtures.mjs";
import { startStack, toastText } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 2 })));
after(async () => stack && (await stack.stop()));

// Taps go in from the page itself, one right after the other, and what the page
// then shows is read at once: driven from here, taps and reads could lie further
// apart than the pause on a busy machine.
const tapAndRead = (page, where, selectors) =>
  page.evaluate(
    ([where, list]) => {
      list.forEach((sel) => document.querySelector(sel).click());
      if (where === "card") {
        const c = document.querySelector("#zonegrid .card");
        return { text: c.querySelector(".card-set").textContent, pending: c.classList.contains("pending") };
      }
      const box = document.querySelector("#zonedetail");
      const target = box.querySelector(".zonenow .target");
      return {
        text: target.textContent + " / " + box.querySelector("#zd-set").value,
        pending: target.classList.contains("pending"),
      };
    },
    [where, selectors]
  );

const WHERE = {
  card: {
    button: (dir) => `#zonegrid .card [data-quick="${dir}"]`,
    shown: (page) =>
      page.$eval("#zonegrid .card", (c) => ({
        text: c.querySelector(".card-set").textContent,
        pending: c.classList.contains("pending"),
      })),
  },
  zone: {
    button: (dir) => `#zonedetail [data-step="${dir === "up" ? "0.5" : "-0.5"}"]`,
    shown: (page) =>
      page.$eval("#zonedetail", (box) => ({
        text: box.querySelector(".zonenow .target").textContent + " / " + box.querySelector("#zd-set").value,
        pending: box.querySelector(".zonenow .target").classList.contains("pending"),
      })),
  },
};

// `hub`: what the made-up hub does with the action ("takes" it, "keeps" its old
// target, or "fails"); `pending`/`settled`: the text shown right after the taps and
// once the page has heard back.
const cases = [
  {
    name: "three + on a card add up to one action",
    where: "card",
    from: "21.0",
    taps: ["up", "up", "up"],
    hub: "takes",
    sent: 22.5,
    pending: "Set 22.5° · pending",
    settled: "Set 22.5°",
    toast: "Lounge: set to 22.5°",
  },
  {
    name: "− on a card stops at 5",
    where: "card",
    from: "5.5",
    taps: ["down", "down", "down"],
    hub: "takes",
    sent: 5,
    pending: "Set 5.0° · pending",
    settled: "Set 5.0°",
    toast: "Lounge: set to 5.0°",
  },
  {
    name: "+ and − in the zone view, stopping at 35",
    where: "zone",
    from: "34.0",
    taps: ["up", "up", "up", "down"],
    hub: "takes",
    sent: 34.5,
    pending: "Target 34.5° · pending / 34.5",
    settled: "Target 34.5° / 34.5",
    toast: "Lounge: set to 34.5°",
  },
  {
    name: "a hub that keeps its own target: the card shows it and says so",
    where: "card",
    from: "21.0",
    taps: ["up", "up"],
    hub: "keeps",
    sent: 22,
    pending: "Set 22.0° · pending",
    settled: "Set 21.0°",
    toast: "Lounge: the hub kept 21.0° (22.0° was asked)",
  },
  {
    name: "a failed action in the zone view: back to the hub's target",
    where: "zone",
    from: "21.0",
    taps: ["down"],
    hub: "fails",
    sent: 20.5,
    pending: "Target 20.5° · pending / 20.5",
    settled: "Target 21.0° / 21.0",
    toast: "Can't reach the heating hub — nothing was changed.",
  },
];

describe("target steppers", () => {
  for (const c of cases) {
    it(c.name, async () => {
      const { page, holder } = await statusPage(
        stack,
        statusBody([zone("Lounge", { SET_TEMP: c.from })], { system: { FORMAT: 2 } })
      );
      const where = WHERE[c.where];
      try {
        if (c.where === "zone") {
          await page.evaluate(() => __brasolo.SwitchTab("zone"));
          await page.waitForSelector("#zonedetail #zd-set");
        }
        if (c.hub === "takes")
          holder.onAction = (b) => (holder.body.live.devices[0].SET_TEMP = b.temp.toFixed(1));
        if (c.hub === "fails") holder.actionFail = "hub unreachable";
        // Taps made in one go cannot be sent apart, so one action in the end
        // (checked below) shows that they added up.
        const shown = await tapAndRead(
          page,
          c.where,
          c.taps.map((dir) => where.button(dir))
        );
        assert.deepEqual(shown, { text: c.pending, pending: true });

        await page.waitForFunction(
          ([sel, cls]) => !document.querySelector(sel).classList.contains(cls),
          [c.where === "card" ? "#zonegrid .card" : "#zonedetail .zonenow .target", "pending"],
          { timeout: 8000 }
        );
        assert.equal(await toastText(page, /Lounge|reach/), c.toast);
        assert.deepEqual(await where.shown(page), { text: c.settled, pending: false });
        await page.waitForTimeout(1000);
        assert.deepEqual(holder.posted, [{ action: "setTemp", zones: ["Lounge"], temp: c.sent }]);
      } finally {
        await page.close();
      }
    });
  }

  it("a status arriving during the pause keeps the pending value on screen", async () => {
    const { page, holder } = await statusPage(stack, statusBody([zone("Lounge", { SET_TEMP: "20.0" })]), {
      clock: true,
    });
    try {
      holder.onAction = (b) => (holder.body.live.devices[0].SET_TEMP = b.temp.toFixed(1));
      // Time stands still from the first tap to the second, however long the
      // status takes to arrive, so that both fall inside the one pause.
      await pauseSoon(page, 2000);
      await page.evaluate(async (sel) => {
        document.querySelector(sel).click();
        await __brasolo.LoadStatus(false);
        document.querySelector(sel).click();
      }, WHERE.card.button("up"));
      assert.deepEqual(await WHERE.card.shown(page), { text: "Set 21.0° · pending", pending: true });
      await page.clock.resume();
      await page.waitForFunction(() => !document.querySelector("#zonegrid .card.pending"), null, {
        timeout: 8000,
      });
      assert.deepEqual(holder.posted, [{ action: "setTemp", zones: ["Lounge"], temp: 21 }]);
    } finally {
      await page.close();
    }
  });
});
