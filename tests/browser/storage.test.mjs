// The storage warning: a dashboard whose history.jsonl cannot be used (a folder
// stands in its place) says so in /api/host and /api/hub, and the Host and
// History tabs show the warning; made-up states show what each kind of fault
// tells the user, and that all clear hides it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startStack } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 2, folders: ["history.jsonl"] })));
after(async () => stack && (await stack.stop()));

async function getJSON(path) {
  const r = await fetch(stack.base + path);
  assert.equal(r.status, 200, path);
  return r.json();
}

// A page on `tab`, optionally with /api/host and /api/hub answering `storage`.
async function tabPage(tab, storage) {
  const page = await stack.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  if (storage !== undefined) {
    await page.route("**/api/hub", async (r) => {
      const real = await (await r.fetch()).json();
      return r.fulfill({ json: { ...real, storage } });
    });
    await page.route("**/api/host", async (r) => {
      const real = await (await r.fetch()).json();
      return r.fulfill({ json: { ...real, storage } });
    });
  }
  await page.goto(stack.base + "/#" + tab);
  await page.waitForFunction((t) => document.body.dataset.tab === t, tab);
  return page;
}

const box = { host: "#host-storage", history: "#hist-storage" };

describe("storage state", () => {
  it("the API tells that the history is held in memory only", async () => {
    for (const path of ["/api/host", "/api/hub"]) {
      const { storage } = await getJSON(path);
      assert.equal(storage.ok, false, path);
      assert.equal(storage.data, stack.data, path);
      assert.equal(typeof storage.free, "number", path);
      assert.equal(storage.faults.length, 1, path);
      const [f] = storage.faults;
      assert.equal(f.file, "history.jsonl", path);
      assert.match(f.error, /history\.jsonl is not a regular file/, path);
      assert.ok(f.since > 0 && f.since <= Date.now(), path);
      assert.ok(f.unsaved >= 1, path); // the start note at least
      assert.equal(f.memoryOnly, true, path);
    }
  });

  for (const tab of ["host", "history"]) {
    it("the " + tab + " tab shows the warning", async () => {
      const page = await tabPage(tab);
      try {
        await page.waitForSelector(box[tab], { state: "visible" });
        const text = await page.textContent(box[tab]);
        assert.match(text, /cannot write to its data folder/);
        assert.ok(text.includes(stack.data), text);
        assert.match(text, /history\.jsonl/);
        assert.match(text, /history of this run is held in memory only/);
      } finally {
        await page.close();
      }
    });
  }
});

describe("storage warning", () => {
  const since = Date.now() - 3600e3;
  const cases = [
    { name: "all clear", storage: { data: "/d", free: 1e9, ok: true, faults: [] }, shown: false },
    { name: "no state", storage: null, shown: false },
    {
      name: "settings not saved",
      storage: {
        data: "/d",
        free: 0,
        ok: false,
        faults: [{ file: "config.json", error: "open /d/config.json.tmp: No space left on device", since }],
      },
      shown: true,
      says: [/config\.json/, /No space left on device/, /settings in use are not saved/, /0 B free/],
    },
    {
      name: "temperatures not recorded",
      storage: {
        data: "/d",
        free: 0,
        ok: false,
        faults: [{ file: "temps.db", error: "database or disk is full", since }],
      },
      shown: true,
      says: [/temps\.db/, /disk is full/, /Temperatures are not being recorded/],
    },
    {
      name: "markup stays text",
      storage: {
        data: "/d<b>x</b>",
        free: null,
        ok: false,
        faults: [{ file: "history.jsonl", error: "<img src=x onerror=alert(1)>", since, unsaved: 1 }],
      },
      shown: true,
      says: [
        /<img src=x onerror=alert\(1\)>/,
        /\/d<b>x<\/b>/,
        /1 snapshot held in memory only/,
        /free space unknown/,
      ],
    },
  ];
  for (const c of cases)
    for (const tab of ["host", "history"]) {
      it(c.name + " on the " + tab + " tab", async () => {
        const page = await tabPage(tab, c.storage);
        try {
          // The warning is settled once the tab has drawn from the same answers.
          if (tab === "host") await page.waitForSelector("#host-gauges .gauge");
          else await page.waitForFunction(() => document.querySelector("#timeline").children.length > 0);
          if (c.shown) {
            await page.waitForSelector(box[tab], { state: "visible" });
            const text = await page.textContent(box[tab]);
            for (const re of c.says) assert.match(text, re);
            assert.equal(await page.$$eval(box[tab] + " img", (els) => els.length), 0);
          } else {
            assert.equal(await page.isVisible(box[tab]), false);
          }
        } finally {
          await page.close();
        }
      });
    }
});
