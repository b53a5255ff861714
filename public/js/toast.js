// The one message line at the bottom of the page: a new message replaces the
// shown one and restarts its time.
import { $ } from "./dom.js";

const TOAST_MS = 2500;
const TOAST_ERR_MS = 6000;
let timer = 0;

export function Toast(msg, isErr) {
  const el = $("#toast");
  // A failure is read out at once; other news waits for a pause.
  el.setAttribute("role", isErr ? "alert" : "status");
  el.setAttribute("aria-live", isErr ? "assertive" : "polite");
  el.textContent = msg;
  el.className = "toast show" + (isErr ? " err" : "");
  clearTimeout(timer);
  timer = setTimeout(() => (el.className = "toast"), isErr ? TOAST_ERR_MS : TOAST_MS);
}
