// Text helpers without state: escaping for HTML, numbers, times and durations.

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// Every text from the hub or the user goes through Esc() on its way into HTML;
// texts set with textContent need no escaping.
export function Esc(v) {
  return (v === null || v === undefined ? "" : String(v)).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export const Pad2 = (n) => String(n).padStart(2, "0");
export const Hhmm = (d) => Pad2(d.getHours()) + ":" + Pad2(d.getMinutes());
export const Capitalise = (s) => String(s).replace(/(^|\s)(\S)/g, (_, sp, c) => sp + c.toUpperCase());
export const Cap1 = (s) => String(s).charAt(0).toUpperCase() + String(s).slice(1);
export const Clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const F1 = (v) => v.toFixed(1);
export const Plural = (n, word) => n + " " + word + (n === 1 ? "" : "s");
export const Present = (v) => v !== undefined && v !== null && v !== "";
export const List = (v) => (Array.isArray(v) ? v : []);
export const TimeOfDay = (d) => d.toLocaleTimeString();

export function Bytes(n) {
  if (!Present(n)) return "—";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = Number(n);
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return (u === 0 || v >= 100 ? Math.round(v).toString() : v.toFixed(1)) + " " + units[u];
}

export function FmtWhen(t) {
  return new Date(t).toLocaleString(undefined, {
    weekday: "short",
    day: "numeric",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export function FmtDur(ms) {
  const m = Math.round(ms / 60000);
  if (m < 1) return "<1 min";
  if (m < 60) return m + " min";
  const h = Math.floor(m / 60);
  if (h < 48) return h + " h " + (m % 60 ? (m % 60) + " min" : "");
  return Math.floor(h / 24) + " d " + (h % 24) + " h";
}
