// The dashboard over HTTPS with the certificate it makes for itself: the page, its
// event stream (a change made on one page reaches another), and the certificate's
// fingerprint on the Host tab as openssl reads it from the data folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openPage, postedAction, startStack } from "./harness.mjs";

let stack;
before(async () => (stack = await startStack({ zones: 3, seed: 5, https: true })));
after(async () => stack && (await stack.stop()));

const card = (name) => `#zonegrid .card[data-zone="${name}"]`;

describe("over HTTPS", () => {
  it("serves the page and pushes a change from one page to another", async () => {
    const a = await openPage(stack, { secure: true });
    const b = await openPage(stack, { secure: true });
    try {
      assert.match(a.url(), /^https:/);
      await Promise.all([a, b].map((p) => p.waitForFunction(() => window.__brasolo.Live())));
      const zone = await a.$eval("#zonegrid .card", (c) => c.dataset.zone);
      await a.hover(card(zone));
      await postedAction(a, () => a.click(`${card(zone)} [data-quick="up"]`));
      const changed = await a.textContent(`${card(zone)} .card-set`);
      await b.waitForFunction(
        ([sel, want]) => document.querySelector(sel)?.textContent === want,
        [`${card(zone)} .card-set`, changed],
        { timeout: 2000 }
      );
    } finally {
      await a.close();
      await b.close();
    }
  });

  it("shows the certificate's fingerprint on the Host tab", async () => {
    const out = execFileSync("openssl", [
      "x509",
      "-in",
      join(stack.data, "tls-cert.pem"),
      "-noout",
      "-fingerprint",
      "-sha256",
    ]).toString();
    const fingerprint = out.trim().split("=")[1];
    const page = await openPage(stack, { secure: true, path: "/#host" });
    try {
      const cell = page.locator("#host-app tr", { hasText: "Certificate SHA-256" }).locator("td");
      await cell.waitFor();
      assert.equal(await cell.textContent(), fingerprint);
    } finally {
      await page.close();
    }
  });
});
