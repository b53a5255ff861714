// A new status while the user is in the middle of something: the views are
// updated in place, so the element being worked in stays the same node with its
// focus, value, caret and open state, its edited mark tells the truth ("22" is
// not an edit of the hub's 22.0), and what changed around it is shown.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { cellOf, statusBody, statusPage, SYSTEM, zone } from "./fixtures.mjs";
import { startStack } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 2 })));
after(async () => stack && (await stack.stop()));

// A status with the zones Lounge (target 22.0) and Attic.
const body = (lounge = {}, system = {}) =>
  statusBody(
    [
      zone("Lounge", { DEVICE_ID: 1, SET_TEMP: "22.0", ACTUAL_TEMP: "19.5", ...lounge }),
      zone("Attic", { DEVICE_ID: 2 }),
    ],
    { system: { ...SYSTEM, ...system } }
  );

async function openOn(tab) {
  const { page, holder } = await statusPage(stack, body());
  await page.evaluate((t) => {
    __brasolo.SelectZone("Lounge");
    __brasolo.SwitchTab(t);
  }, tab);
  return { page, holder };
}

// Loads `next` as the new status (the page polls the made-up hub).
async function refresh(page, holder, next) {
  holder.body = next;
  await page.evaluate(() => __brasolo.LoadStatus(false));
}

// What the page holds in `sel`, and whether it is still the node marked before.
const stateOf = (page, sel) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    return {
      same: el.refreshMark === true,
      focus: document.activeElement === el,
      value: el.value,
      caret: el.selectionStart ?? null,
      edited: el.hasAttribute("data-edited"),
      open: el.open,
    };
  }, sel);

describe("a status refresh while the user is working", () => {
  const warmer = body({ ACTUAL_TEMP: "23.5" });
  const cases = [
    {
      name: "typing a new name in the zone view",
      tab: "zone",
      sel: "#zd-name",
      act: async (p) => {
        await p.fill("#zd-name", "Study");
        await p.$eval("#zd-name", (el) => el.setSelectionRange(2, 2));
      },
      next: warmer,
      want: { focus: true, value: "Study", caret: 2, edited: true },
      shows: ["#zonedetail .bigtemp", "23.5°"],
    },
    {
      name: "a target typed as 22 where the hub says 22.0",
      tab: "zone",
      sel: "#zd-set",
      act: (p) => p.fill("#zd-set", "22"),
      next: warmer,
      want: { focus: true, value: "22", edited: false },
      shows: ["#zonedetail .bigtemp", "23.5°"],
    },
    {
      name: "a drop-down picked and still focused",
      tab: "hub",
      sel: "#hub-channel",
      act: async (p) => {
        await p.selectOption("#hub-channel", "20");
        await p.focus("#hub-channel");
      },
      next: body({}, { TIME_ZONE: 1 }),
      want: { focus: true, value: "20", edited: true },
      shows: ["Time zone offset", "1 h"],
    },
    {
      name: "a date being picked",
      tab: "hub",
      sel: "#hub-holstart",
      act: (p) => p.fill("#hub-holstart", "2027-01-02T08:00"),
      next: body({}, { TIME_ZONE: 1 }),
      want: { focus: true, value: "2027-01-02T08:00", edited: true },
      shows: ["Time zone offset", "1 h"],
    },
    {
      name: "the raw settings opened",
      tab: "hub",
      sel: "details.rawsys",
      act: (p) => p.click("details.rawsys summary"),
      next: body({}, { TIME_ZONE: 1 }),
      want: { open: true },
      shows: ["Time zone offset", "1 h"],
    },
    {
      name: "a card's button focused from the keyboard",
      tab: "overview",
      sel: '.card[data-zone="Lounge"] [data-quick="up"]',
      act: (p) => p.focus('.card[data-zone="Lounge"] [data-quick="up"]'),
      next: warmer,
      want: { focus: true },
      shows: ['.card[data-zone="Lounge"] .card-temp', "23.5°"],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { page, holder } = await openOn(c.tab);
      try {
        await c.act(page);
        await page.$eval(c.sel, (el) => (el.refreshMark = true));
        await refresh(page, holder, c.next);
        const got = await stateOf(page, c.sel);
        const picked = Object.fromEntries(Object.keys(c.want).map((k) => [k, got[k]]));
        assert.deepEqual({ same: got.same, ...picked }, { same: true, ...c.want });
        const [where, text] = c.shows;
        const shown =
          where.startsWith(".") || where.startsWith("#") ? page.locator(where) : cellOf(page, where);
        assert.equal(await shown.textContent(), text);
      } finally {
        await page.close();
      }
    });
  }

  it("fields follow the hub until edited, and an edit the hub catches up with is no longer marked", async () => {
    const { page, holder } = await openOn("zone");
    try {
      await page.fill("#zd-set", "22"); // the hub's 22.0: not an edit
      await page.fill("#zd-holdtemp", "24");
      await page.fill("#zd-hours", "3");
      await page.focus("#zd-name");
      await refresh(page, holder, body({ SET_TEMP: "23.0", HOLD_TEMP: 24 }));
      const fields = () =>
        page.$$eval(["#zd-set", "#zd-holdtemp", "#zd-hours"].join(","), (els) =>
          els.map((el) => [el.id, el.value, el.hasAttribute("data-edited")])
        );
      assert.deepEqual(await fields(), [
        ["zd-set", "23.0", false],
        ["zd-holdtemp", "24", false],
        ["zd-hours", "3", true],
      ]);
      // The one left at the hub's value follows it again.
      await refresh(page, holder, body({ SET_TEMP: "23.0", HOLD_TEMP: 25 }));
      assert.deepEqual((await fields())[1], ["zd-holdtemp", "25", false]);
    } finally {
      await page.close();
    }
  });
});
