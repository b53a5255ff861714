// The "More" menu: on a phone the bar holds the everyday views, and the
// technical ones are one tap further, in this list under the button.
import { $, $$ } from "./dom.js";

function setOpen(open) {
  $("#morebtn").setAttribute("aria-expanded", open ? "true" : "false");
  $("#moremenu").hidden = !open;
}

// `go(name)` shows the tab a menu entry names.
export function WireMore(go) {
  const btn = $("#morebtn");
  const menu = $("#moremenu");
  btn.addEventListener("click", () => {
    const open = menu.hidden;
    setOpen(open);
    if (open) $("button", menu).focus();
  });
  menu.addEventListener("click", (e) => {
    const b = e.target.closest("[data-goto]");
    if (!b) return;
    setOpen(false);
    go(b.dataset.goto);
  });
  // Escape closes the menu and gives the focus back to its button.
  $(".more").addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || menu.hidden) return;
    e.preventDefault();
    setOpen(false);
    btn.focus();
  });
  // A tap or a focus anywhere else closes it too.
  for (const type of ["pointerdown", "focusin"]) {
    document.addEventListener(type, (e) => {
      if (!menu.hidden && !e.target.closest(".more")) setOpen(false);
    });
  }
  // Arrow keys move between the entries of the open menu.
  menu.addEventListener("keydown", (e) => {
    const items = $$("button", menu);
    const i = items.indexOf(document.activeElement);
    const to = { ArrowDown: i + 1, ArrowUp: i - 1, Home: 0, End: items.length - 1 }[e.key];
    if (i < 0 || to === undefined) return;
    e.preventDefault();
    items[(to + items.length) % items.length].focus();
  });
}
