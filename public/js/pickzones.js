// A small modal checklist of zones, for the actions that go to several zones at
// once: "All" and "None", a confirming button that stays off while nothing is
// ticked, Cancel (or Escape) to leave. The keyboard's focus goes back to the
// button that opened it (found again by `returnTo` when a refresh has redrawn it).
import { $, $$ } from "./dom.js";
import { Esc } from "./format.js";

// Resolves to the names ticked, in the order given, or null when cancelled.
export function PickZones({ title, names, confirm, returnTo }) {
  const opener = document.activeElement;
  const dlg = document.createElement("dialog");
  dlg.className = "pickzones";
  dlg.setAttribute("aria-labelledby", "pickzones-title");
  dlg.innerHTML =
    `<h3 id="pickzones-title">${Esc(title)}</h3>` +
    '<div class="pickall" role="group" aria-label="Tick">' +
    '<button type="button" class="small" data-pick="all">All</button>' +
    '<button type="button" class="small" data-pick="none">None</button></div>' +
    '<ul class="picklist">' +
    names
      .map((n, i) => `<li><label><input type="checkbox" data-i="${i}"><span>${Esc(n)}</span></label></li>`)
      .join("") +
    "</ul>" +
    '<div class="btnrow"><button type="button" data-pick="cancel">Cancel</button>' +
    `<button type="button" class="primary" data-pick="ok" disabled>${Esc(confirm)}</button></div>`;
  const boxes = $$("input[type=checkbox]", dlg);
  const ok = $('[data-pick="ok"]', dlg);
  const sync = () => (ok.disabled = !boxes.some((b) => b.checked));
  let picked = null;

  dlg.addEventListener("change", sync);
  dlg.addEventListener("click", (e) => {
    const b = e.target.closest("[data-pick]");
    if (!b) return;
    const kind = b.dataset.pick;
    if (kind === "all" || kind === "none") {
      for (const box of boxes) box.checked = kind === "all";
      sync();
      return;
    }
    if (kind === "ok") picked = boxes.filter((box) => box.checked).map((box) => names[Number(box.dataset.i)]);
    dlg.close();
  });
  return new Promise((resolve) => {
    dlg.addEventListener("close", () => {
      dlg.remove();
      const back = opener && opener.isConnected ? opener : returnTo && $(returnTo);
      if (back) back.focus();
      resolve(picked && picked.length ? picked : null);
    });
    document.body.appendChild(dlg);
    dlg.showModal();
    if (boxes.length) boxes[0].focus();
  });
}
