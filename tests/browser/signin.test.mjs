// Sign-in as a household meets it: a phone opening the dashboard's link where
// everything needs the password, and a tap on + where only changes do.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, describe, it } from "node:test";
import { openPage, startStack, toastText } from "./harness.mjs";

const PASSWORD = "warm-house-42";
const stacks = [];
after(async () => {
  for (const s of stacks) await s.stop();
});

async function stackWith(access) {
  const s = await startStack({ zones: 2, config: { access }, password: PASSWORD });
  stacks.push(s);
  return s;
}

async function signIn(page, password) {
  await page.fill("#password", password);
  await Promise.all([page.waitForNavigation(), page.click("form.signin button")]);
}

describe("sign-in", () => {
  it("a phone opening the link signs in, reaches the dashboard, and can sign out", async () => {
    const stack = await stackWith("all");
    const page = await openPage(stack, { width: 390, height: 844, waitStatus: false });
    try {
      assert.equal(new URL(page.url()).pathname, "/signin");
      assert.match(await page.textContent("main h1"), /Sign in/);
      // Drawn in the page's own fonts, not the fallback the system has.
      await page.evaluate(() => document.fonts.ready);
      assert.ok(await page.evaluate(() => document.fonts.check("15px Inter")), "Inter is loaded");
      assert.ok(
        await page.evaluate(() =>
          [...document.fonts].some((f) => f.family.replace(/"/g, "") === "Inter" && f.status === "loaded")
        ),
        "an Inter face was loaded"
      );

      await signIn(page, "not-it");
      assert.match(await page.textContent("#problem"), /That is not the household password\./);
      assert.equal(await page.getAttribute("#password", "aria-invalid"), "true");

      await signIn(page, PASSWORD);
      assert.equal(new URL(page.url()).pathname, "/");
      await page.waitForFunction(() => window.__brasolo?.Status() != null);
      assert.equal(await page.locator("#zonegrid .card").count(), 2);

      const [cookie] = await stack.context.cookies(stack.base);
      assert.equal(cookie.name, "brasolo_session");
      assert.equal(cookie.httpOnly, true);
      assert.equal(cookie.sameSite, "Strict");
      assert.equal(cookie.path, "/");
      const days = (cookie.expires - Date.now() / 1000) / 86400;
      assert.ok(days > 29.9 && days <= 30, `the cookie lasts ${days} days`);

      await page.evaluate(() => __brasolo.SwitchTab("advanced"));
      await page.waitForSelector("#signoutform:not([hidden])");
      assert.match(await page.textContent("#signinstate"), /signed in/);
      await Promise.all([page.waitForNavigation(), page.click("#signoutform button")]);
      assert.equal(new URL(page.url()).pathname, "/signin");
      assert.deepEqual(await stack.context.cookies(stack.base), []);
    } finally {
      await page.close();
    }
  });

  it("a page of another site cannot sign the browser out", async () => {
    const stack = await stackWith("all");
    // Another site on the same machine: another port is another origin.
    const other = createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end(`<form method="post" action="${stack.base}/signout"><button>Win a prize</button></form>`);
    });
    await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
    const page = await openPage(stack, { waitStatus: false });
    const lure = await stack.context.newPage();
    try {
      await signIn(page, PASSWORD);
      const cookies = await stack.context.cookies(stack.base);
      assert.equal(cookies.length, 1);

      await lure.goto(`http://127.0.0.1:${other.address().port}/`);
      const [answer] = await Promise.all([lure.waitForNavigation(), lure.click("button")]);
      assert.equal(answer.status(), 403);
      assert.match(await lure.textContent("body"), /cross-site request refused/);

      assert.deepEqual(await stack.context.cookies(stack.base), cookies);
      const session = await page.evaluate(() => fetch("/api/session").then((r) => r.json()));
      assert.equal(session.signedIn, true, "still signed in");
    } finally {
      await lure.close();
      await page.close();
      other.close();
    }
  });

  it("where changes need the password, + leads to sign-in and back, and then changes the target", async () => {
    const stack = await stackWith("changes");
    const page = await openPage(stack, { width: 1280, height: 800 });
    try {
      const before = await page.textContent("#zonegrid .card .card-set");
      const zoneName = await page.textContent("#zonegrid .card .card-name");
      // Told before any tap is refused, with the way there.
      await page.waitForSelector("#signinline", { state: "visible" });
      assert.equal(await page.textContent("#signinline"), "Sign in to make changes");
      assert.equal(await page.locator("#signinline svg").count(), 1);
      assert.match(await page.getAttribute("#signinline a", "href"), /^\/signin\?next=/);
      await Promise.all([
        page.waitForURL(/\/signin\?next=/),
        page.click('#zonegrid .card [data-quick="up"]'),
      ]);
      await signIn(page, PASSWORD);
      await page.waitForFunction(() => window.__brasolo?.Status() != null);
      assert.equal(
        await page.textContent("#zonegrid .card .card-set"),
        before,
        "the refused tap changed nothing"
      );
      const asked = (Number(/Set ([\d.]+)°/.exec(before)[1]) + 0.5).toFixed(1);
      assert.equal(
        await toastText(page, /Signed in/),
        `Signed in. Nothing was changed yet, so do it again: ${zoneName}: set to ${asked}°`
      );
      assert.equal(await page.isHidden("#signinline"), true);

      const posted = page.waitForResponse((r) => r.url().endsWith("/api/action"), { timeout: 8000 });
      await page.click('#zonegrid .card [data-quick="up"]');
      assert.equal((await posted).status(), 200);
    } finally {
      await page.close();
    }
  });
});
