// The one message line at the bottom of the page: a new message replaces the
// shown one and restarts its time.
import { $ } from "./dom.js";

const TOAST_MS = 2500;
const TOAST_ERR_MS = 6000;
let timer = 0;

// details: the technical text behind a failure, shown under a "Details" disclosure;
// while that is open the message stays.
export function Toast(msg, isErr, details) {
  const el = $("#toast");
  // A failure is read out at once; other news waits for a pause.
  el.setAttribute("role", isErr ? "alert" : "status");
  el.setAttribute("aria-live", isErr ? "assertive" : "polite");
  el.textContent = msg;
  const hide = () => (el.className = "toast");
  if (details) {
    const more = document.createElement("details");
    more.className = "toast-more";
    const summary = document.createElement("summary");
    summary.textContent = "Details";
    const text = document.createElement("p");
    text.textContent = details;
    more.append(summary, text);
    more.addEventListener("toggle", () => {
      clearTimeout(timer);
      if (!more.open) timer = setTimeout(hide, TOAST_ERR_MS);
    });
    el.append(more);
  }
  el.className = "toast show" + (isErr ? " err" : "");
  clearTimeout(timer);
  timer = setTimeout(hide, isErr ? TOAST_ERR_MS : TOAST_MS);
}
