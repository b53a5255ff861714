// The History tab's arithmetic: snapshots turned into per-device segments, the
// events and totals they make, and the timeline's SVG.
import { Esc, F1, FmtDur, FmtWhen, List, Pad2 } from "./format.js";

const HIST = {
  label: 140,
  labelNarrow: 96,
  axis: 22,
  top: 46,
  row: 24,
  barY: 5,
  barH: 14,
  foot: 6,
  endSlack: 60000,
  maxEvents: 300,
};
const STATE_LABEL = {
  ok: "Online",
  off: "Offline",
  warn: "Low battery",
  stopped: "Stopped",
  none: "Not monitored",
};
const BAD_STATES = ["off", "stopped", "warn"];

// A row per device: the hub, its time sync, and every zone seen in the snapshots.
export function HistRows(snaps, hubAddr) {
  const rows = [
    { key: "hub", label: "Hub (" + hubAddr + ")" },
    { key: "ntp", label: "NTP time sync" },
  ];
  const seen = new Set();
  for (const s of snaps)
    for (const z of List(s.zones))
      if (!seen.has(z)) {
        seen.add(z);
        rows.push({ key: "z:" + z, label: z, zone: z });
      }
  return rows;
}

function stateAt(row, s) {
  if (s.hub === null || s.hub === undefined) return "none";
  if (s.hub === false) return row.key === "hub" ? "off" : "none";
  if (row.key === "hub") return "ok";
  if (row.key === "ntp") return s.ntp === "Running" ? "ok" : "stopped";
  if (!List(s.zones).includes(row.zone)) return "none";
  if (List(s.off).includes(row.zone)) return "off";
  if (List(s.low).includes(row.zone)) return "warn";
  return "ok";
}

// One pass over the snapshots: a stretch longer than `gap` keeps its state for
// half the gap, the rest is unmonitored; runs of one state merge as they come.
export function HistSegments(row, snaps, start, end, gap) {
  const segs = [];
  const push = (state, t0, t1) => {
    t0 = Math.max(t0, start);
    t1 = Math.min(t1, end);
    if (t1 <= t0) return;
    const last = segs[segs.length - 1];
    if (last && last.state === state && t0 <= last.t1) last.t1 = Math.max(last.t1, t1);
    else segs.push({ state, t0, t1 });
  };
  for (let i = 0; i < snaps.length; i++) {
    const t0 = snaps[i].t;
    const t1 = i + 1 < snaps.length ? snaps[i + 1].t : end;
    const state = stateAt(row, snaps[i]);
    if (t1 - t0 > gap) {
      const held = Math.min(gap / 2, t1 - t0);
      push(state, t0, t0 + held);
      push("none", t0 + held, t1);
    } else push(state, t0, t1);
  }
  return segs;
}

export function HistGeometry(start, end, boxWidth) {
  const usable = Math.max(300, boxWidth - HIST.label);
  const hours = (end - start) / 3600000;
  const floor = hours <= 6 ? 120 : hours <= 24 ? 60 : hours <= 72 ? 40 : 24;
  const pph = Math.max(hours > 0 ? usable / hours : floor, floor);
  return { hours, pph, width: Math.ceil(hours * pph), x: (t) => ((t - start) / 3600000) * pph };
}

function histTicks(start, end, hours) {
  const step = hours <= 12 ? 1 : hours <= 48 ? 3 : hours <= 168 ? 12 : 24;
  const d = new Date(start);
  d.setMinutes(0, 0, 0);
  const r = d.getHours() % step;
  if (r) d.setHours(d.getHours() + step - r);
  if (d.getTime() < start) d.setHours(d.getHours() + step);
  const ticks = [];
  for (; d.getTime() <= end; d.setHours(d.getHours() + step)) {
    const major = d.getHours() === 0;
    const label =
      major || step === 24
        ? d.toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" })
        : Pad2(d.getHours()) + ":00";
    ticks.push({ t: d.getTime(), major, label });
    if (ticks.length > 2000) break;
  }
  return { step, ticks };
}

export function HistEvents(rows, segsOf, snaps, start, end) {
  const events = [];
  const totals = [];
  rows.forEach((row, ri) => {
    const segs = segsOf[ri];
    const tot = { count: 0, offline: 0, longest: 0 };
    segs.forEach((s, i) => {
      const dur = s.t1 - s.t0;
      if (BAD_STATES.includes(s.state)) {
        tot.count++;
        tot.offline += dur;
        tot.longest = Math.max(tot.longest, dur);
      }
      if (i === 0) return;
      const prev = segs[i - 1];
      if (prev.state === s.state) return;
      if (s.state === "none") {
        if (row.key === "hub")
          events.push({
            t: s.t0,
            text: "Monitoring gap (dashboard not running)",
            cls: "info",
            dur: FmtDur(dur),
          });
      } else if (s.state === "ok") {
        if (prev.state !== "none") {
          const pd =
            FmtDur(prev.t1 - prev.t0) +
            (prev.state === "warn" ? " on low battery" : " " + STATE_LABEL[prev.state].toLowerCase());
          events.push({
            t: s.t0,
            text: row.label + " back " + (row.key === "ntp" ? "running" : "online"),
            cls: "ok",
            dur: pd,
          });
        }
      } else {
        const what = s.state === "warn" ? "low battery" : s.state === "stopped" ? "stopped" : "went offline";
        events.push({
          t: s.t0,
          text: row.label + " " + what,
          cls: s.state === "warn" ? "warn" : "off",
          dur: end - s.t1 <= HIST.endSlack ? "ongoing" : FmtDur(dur),
        });
      }
    });
    totals.push(tot);
  });
  for (const s of snaps)
    if (s.note && s.t >= start && s.t <= end)
      events.push({
        t: s.t,
        text: String(s.note).charAt(0).toUpperCase() + String(s.note).slice(1),
        cls: "info",
        dur: "",
      });
  events.sort((a, b) => b.t - a.t);
  return { events: events.slice(0, HIST.maxEvents), totals };
}

// The height of the hour labels above the bars, in px.
export const HistAxisHeight = () => HIST.top - 6;

export function HistSvg(rows, segsOf, geo, start, end) {
  const H = HIST.top + rows.length * HIST.row + HIST.foot;
  const { ticks } = histTicks(start, end, geo.hours);
  const top = HIST.top - 6;
  let out = "";
  for (const k of ticks) {
    const x = F1(geo.x(k.t));
    out += `<line class="tl-tick${k.major ? " major" : ""}" x1="${x}" x2="${x}" y1="${top}" y2="${H}"/>`;
    out += `<text class="tl-label" x="${F1(geo.x(k.t) + 4)}" y="12">${Esc(k.label)}</text>`;
  }
  rows.forEach((row, i) => {
    const ly = HIST.top + (i + 1) * HIST.row;
    out += `<line class="tl-tick" x1="0" x2="${geo.width}" y1="${ly}" y2="${ly}"/>`;
    for (const s of segsOf[i]) {
      const x0 = geo.x(s.t0);
      const until = end - s.t1 <= HIST.endSlack ? "now" : FmtWhen(s.t1);
      const tip = `${row.label} · ${STATE_LABEL[s.state]} · ${FmtWhen(s.t0)} → ${until} (${FmtDur(s.t1 - s.t0)})`;
      const y = HIST.top + i * HIST.row + HIST.barY;
      const width = F1(Math.max(1.5, geo.x(s.t1) - x0));
      out +=
        `<rect class="tl-bar tl-${s.state}" x="${F1(x0)}" y="${y}" width="${width}"` +
        ` height="${HIST.barH}" rx="3" data-tip="${Esc(tip)}"/>`;
    }
  });
  const nx = F1(geo.x(end));
  out += `<line class="tl-now" x1="${nx}" x2="${nx}" y1="${top}" y2="${H}"/>`;
  // Focusable so that a keyboard can scroll through time with the arrow keys; the
  // events table beside it says the same in words.
  return (
    `<svg class="tl-svg" width="${geo.width}" height="${H}" viewBox="0 0 ${geo.width} ${H}"` +
    ` tabindex="0" role="img" aria-label="Connectivity timeline">${out}</svg>`
  );
}
