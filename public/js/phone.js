// The Phone link tab: the address to open on a phone, as text and as a QR code.
import { Get } from "./api.js";
import { $, ICON } from "./dom.js";
import { Esc } from "./format.js";

const PHONE_FALLBACK =
  "A phone reaches the dashboard when it listens on the home network: the Raspberry Pi service does, and so " +
  "does the demo started with scripts/demo --lan. Then open this computer's network address with port 8484.";

export async function RenderPhone() {
  const box = $("#phonedetail");
  try {
    const a = await Get("/api/addresses");
    if (!a.primary)
      throw new Error("No network address found. Is this computer connected to your home network?");
    const urls = Array.isArray(a.urls) ? a.urls : [];
    const others = urls.length > 1 ? "<br>Other addresses: " + urls.slice(1).map(Esc).join(", ") : "";
    const name = a.nameUrl
      ? `<div class="nameurl">Or type <span class="mono">${Esc(a.nameUrl)}</span><p class="muted">${ICON.info}` +
        "Easier to remember, but a name like this may not work on all portable devices. If it does not open, use the address above.</p></div>"
      : "";
    box.innerHTML =
      `<div class="cols2 phone"><div class="panel"><h3>${ICON.home}Open on your phone</h3>` +
      `<img class="qr" width="220" height="220" src="/qr.png?text=${encodeURIComponent(a.primary)}" alt="QR code for ${Esc(a.primary)}">` +
      "<p>Point your phone's camera at the code, or type the address:</p>" +
      `<p class="mono bigaddr">${Esc(a.primary)}</p>` +
      '<p class="muted">Then tap Share and "Add to Home Screen" (iPhone) or the menu\'s "Add to Home screen" (Android) to keep it as an app.' +
      others +
      "</p>" +
      name +
      '<a class="button" href="/phone" target="_blank" rel="noopener">Open full-screen QR</a></div>' +
      `<div class="panel"><h3>${ICON.info}Good to know</h3><ul>` +
      "<li>Anyone on your home Wi-Fi can open this address. It is not reachable from outside the house.</li>" +
      "<li>The address stays the same as long as this computer keeps its network address. If it changes, come back here for a new code.</li>" +
      "<li>If a phone cannot open it, check it is on the same Wi-Fi (not mobile data or a guest network).</li>" +
      "</ul></div></div>";
  } catch (e) {
    box.innerHTML =
      `<div class="panel"><h3>${ICON.home}Open on your phone</h3><p>${Esc(e.message)}</p>` +
      `<p class="muted">${Esc(PHONE_FALLBACK)}</p></div>`;
  }
}
