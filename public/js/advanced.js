// The Advanced tab: one raw command to the hub, and the log of recent commands.
import { Get } from "./api.js";
import { $ } from "./dom.js";
import { Esc, TimeOfDay } from "./format.js";
import { PostChange } from "./state.js";
import { Toast } from "./toast.js";

// Commands that only read: anything else asks before it is sent.
const READ_PREFIXES = [
  "GET_",
  "READ_",
  "VIEW_",
  "INFO",
  "FIRMWARE",
  "DEVICES_SN",
  "STATISTICS",
  "ENGINEERS_DATA",
];

async function sendRaw() {
  const text = $("#rawcmd").value.trim();
  if (!text) return;
  let command;
  try {
    command = JSON.parse(text);
  } catch {
    Toast("Not valid JSON", true);
    return;
  }
  const key =
    command && typeof command === "object" && !Array.isArray(command) ? Object.keys(command)[0] || "" : "";
  if (
    !READ_PREFIXES.some((p) => key.startsWith(p)) &&
    !window.confirm('"' + key + '" looks like a write command. Send it to the hub?')
  )
    return;
  const out = $("#rawout");
  out.textContent = "…";
  try {
    // The status collected after it is drawn when it comes; the reply is shown now.
    const { reply } = await PostChange({ action: "raw", command });
    out.textContent = JSON.stringify(reply.result, null, 1);
  } catch (e) {
    out.textContent = "Error: " + e.message;
  }
  await LoadLog();
}

// Whether this browser is signed in, where the dashboard asks for a password.
async function loadSession() {
  let s;
  try {
    s = await Get("/api/session");
  } catch {
    return;
  }
  const asks = s.access === "changes" || s.access === "all";
  $("#signinpanel").hidden = !asks;
  if (!asks) return;
  $("#signinstate").textContent = s.signedIn
    ? "This browser is signed in with the household password."
    : "Changes need the household password.";
  $("#signoutform").hidden = !s.signedIn;
  $("#signinform").hidden = s.signedIn;
}

export function FillAdvanced() {
  loadSession();
  return LoadLog();
}

export async function LoadLog() {
  let list;
  try {
    list = await Get("/api/log");
  } catch {
    return;
  }
  const row = (e) => {
    const reply =
      e.ok === false
        ? `<span class="chip bad mono">${Esc(e.reply)}</span>`
        : `<span class="mono">${Esc(e.reply)}</span>`;
    return (
      `<tr><td>${Esc(TimeOfDay(new Date(e.at)))}</td><td>${Esc(e.ms)}</td>` +
      `<td class="mono">${Esc(e.cmd)}</td><td>${reply}</td></tr>`
    );
  };
  $("#logtable tbody").innerHTML = (Array.isArray(list) ? list : []).map(row).join("");
}

export function WireAdvanced() {
  $("#rawsend").addEventListener("click", () => sendRaw());
  $("#rawcmd").addEventListener("keydown", (e) => {
    if (e.key === "Enter") sendRaw();
  });
  $("#logrefresh").addEventListener("click", () => LoadLog());
}
