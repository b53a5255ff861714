// The one wrapper around fetch for the dashboard's JSON API.

// Fails with one kind of error for everything that is not a good answer: the
// server's `error`, "HTTP <code>", "bad JSON from server" or the network's own. An
// answer's error carries its HTTP status as `status` and the answer's body as `body`
// (none for the network's own).
export const Api = async (path, opts) => Answer(await fetch(path, opts));

// The body of an answer already had, failing as Api does.
export async function Answer(res) {
  // The dashboard asks for the household password (for changes, or for everything)
  // and this browser is not signed in, or no longer: to the sign-in page, which
  // brings the user back here.
  if (res.status === 401) ToSignin();
  let body;
  try {
    body = await res.json();
  } catch {
    body = { error: "bad JSON from server" };
  }
  const err = body && typeof body === "object" ? body.error : undefined;
  if (!res.ok || (err !== undefined && err !== null && err !== "")) {
    const msg = err === undefined || err === null || err === "" ? "HTTP " + res.status : err;
    throw Object.assign(new Error(typeof msg === "string" ? msg : JSON.stringify(msg)), {
      status: res.status,
      body,
    });
  }
  return body;
}

// A read that must never come from the browser's cache.
export const Get = (path) => Api(path, { cache: "no-store" });

// Posts one action and returns the server's answer. answered() runs as soon as the
// answer's head has come, before its body is read: the server has taken the action
// by then.
export async function PostAction(body, answered = () => {}) {
  const res = await fetch("/api/action", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  answered();
  return Answer(res);
}

// What the household was doing when the dashboard asked for the password, told
// again once it is back from the sign-in page (session.js).
export const REDO_KEY = "brasolo-redo";
let attempt = "";
export function NoteAttempt(text) {
  attempt = text;
}

export function ToSignin() {
  try {
    if (attempt) sessionStorage.setItem(REDO_KEY, attempt);
  } catch {
    // no storage: the page comes back without saying what to redo
  }
  location.assign("/signin?next=" + encodeURIComponent(location.pathname + location.search + location.hash));
}
