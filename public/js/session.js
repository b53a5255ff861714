// Where changes need the household password and this browser is not signed in:
// a lock and a "Sign in to make changes" line above the controls, before any tap
// is refused. Back from the sign-in page, the page says what was not done yet.
import { Get, REDO_KEY } from "./api.js";
import { $, ICON } from "./dom.js";
import { Toast } from "./toast.js";

function showLocked() {
  const line = $("#signinline");
  const next = encodeURIComponent(location.pathname + location.search + location.hash);
  line.innerHTML = `${ICON.lock}<a href="/signin?next=${next}">Sign in to make changes</a>`;
  line.hidden = false;
  document.body.classList.add("locked");
}

function tellRedo() {
  let redo = null;
  try {
    redo = sessionStorage.getItem(REDO_KEY);
    sessionStorage.removeItem(REDO_KEY);
  } catch {
    return;
  }
  if (redo) Toast("Signed in. Nothing was changed yet, so do it again: " + redo);
}

export async function CheckSession() {
  let s;
  try {
    s = await Get("/api/session");
  } catch {
    return; // no word from the server: the page works as it always has
  }
  if (s.access === "changes" && !s.signedIn) showLocked();
  else if (s.signedIn) tellRedo();
}
