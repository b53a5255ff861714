// The History tab: the connectivity timeline of a chosen range, its events and totals.
import { Get } from "./api.js";
import { $, $$, Chip } from "./dom.js";
import { Esc, FmtDur, FmtWhen, List } from "./format.js";
import { Poller } from "./poll.js";
import { ShowStorage } from "./storage.js";
import { HistAxisHeight, HistEvents, HistGeometry, HistRows, HistSegments, HistSvg } from "./timeline.js";

let histRange = 24; // hours shown; 0 for all
let histTip = null;

// The read-out of the bar under a pointer: the mouse's hover, or a finger's tap
// or drag (whose events all go to where it first touched, hence the look-up by
// position).
function readOut(e) {
  const under = e.pointerType === "mouse" ? e.target : document.elementFromPoint(e.clientX, e.clientY);
  const bar = under && under.closest && under.closest(".tl-bar");
  if (!bar) {
    histTip.hidden = true;
    return;
  }
  histTip.textContent = bar.dataset.tip;
  histTip.style.left = Math.max(4, Math.min(e.clientX + 12, window.innerWidth - 320)) + "px";
  // Above a finger, so that the finger does not cover it.
  histTip.style.top = (e.pointerType === "mouse" ? e.clientY + 14 : Math.max(4, e.clientY - 64)) + "px";
  histTip.hidden = false;
}

function makeTip() {
  histTip = document.createElement("div");
  histTip.className = "tl-tip";
  histTip.hidden = true;
  document.body.appendChild(histTip);
  // A read-out left up by a finger goes when the page moves or is touched elsewhere.
  const away = (e) => !(e.target.closest && e.target.closest(".tl-scroll")) && (histTip.hidden = true);
  document.addEventListener("pointerdown", away);
  window.addEventListener("scroll", () => (histTip.hidden = true), { passive: true });
}

// The mouse moves through time by dragging anywhere, a finger by dragging the hour
// labels; elsewhere a finger reads the bars out.
function dragScroll(area, e) {
  const x0 = e.clientX;
  const s0 = area.scrollLeft;
  area.classList.add("dragging");
  const move = (ev) => ev.pointerId === e.pointerId && (area.scrollLeft = s0 - (ev.clientX - x0));
  const up = (ev) => {
    if (ev.pointerId !== e.pointerId) return;
    area.classList.remove("dragging");
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", up);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", up);
  e.preventDefault();
}

function wireTimeline(area) {
  if (!histTip) makeTip();
  let reading = null; // the finger reading the bars out
  area.addEventListener("pointermove", (e) => {
    if (e.pointerType === "mouse" ? !area.classList.contains("dragging") : e.pointerId === reading)
      readOut(e);
  });
  area.addEventListener("pointerleave", (e) => e.pointerType === "mouse" && (histTip.hidden = true));
  area.addEventListener("pointerdown", (e) => {
    const onAxis = e.clientY - area.getBoundingClientRect().top < HistAxisHeight();
    if (e.pointerType === "mouse" || onAxis) return dragScroll(area, e);
    reading = e.pointerId;
    readOut(e);
  });
  const done = (e) => e.pointerId === reading && (reading = null);
  area.addEventListener("pointerup", done);
  area.addEventListener("pointercancel", done);
}

function renderHistory(h, since, hubAddr) {
  const box = $("#timeline");
  const snaps = List(h.snapshots);
  if (!snaps.length) {
    box.innerHTML =
      '<p class="muted">No history yet. The dashboard records a snapshot every minute while it runs.</p>';
    return;
  }
  const start = since || snaps[0].t;
  const end = Number(h.now);
  const gap = Math.max(2 * Number(h.heartbeatMs), 5 * Number(h.pollMs));
  const rows = HistRows(snaps, hubAddr);
  const segsOf = rows.map((r) => HistSegments(r, snaps, start, end, gap));
  const geo = HistGeometry(start, end, box.clientWidth);
  const names = rows
    .map((r) => `<div class="tl-name" title="${Esc(r.label)}">${Esc(r.label)}</div>`)
    .join("");
  box.innerHTML =
    `<div class="tl-wrap"><div class="tl-labels"><div class="tl-head">Device</div>${names}</div>` +
    `<div class="tl-scroll">${HistSvg(rows, segsOf, geo, start, end)}</div></div>`;
  const area = $(".tl-scroll", box);
  wireTimeline(area);
  area.scrollLeft = area.scrollWidth;

  const { events, totals } = HistEvents(rows, segsOf, snaps, start, end);
  const event = (e) =>
    `<tr><td class="nowrap">${Esc(FmtWhen(e.t))}</td><td class="ev-${e.cls}">${Esc(e.text)}</td>` +
    `<td>${Esc(e.dur)}</td></tr>`;
  $("#histevents tbody").innerHTML = events.length
    ? events.map(event).join("")
    : '<tr><td colspan="3" class="muted">No drop-outs in this range.</td></tr>';
  const total = (r, i) => {
    const t = totals[i];
    const offline = t.offline ? `<span class="ev-off">${Esc(FmtDur(t.offline))}</span>` : "—";
    const longest = t.longest ? Esc(FmtDur(t.longest)) : "—";
    return `<tr><td>${Esc(r.label)}</td><td>${t.count}</td><td>${offline}</td><td>${longest}</td></tr>`;
  };
  $("#histtotals tbody").innerHTML = rows.map(total).join("");
  const bad = totals.filter((t) => t.count > 0).length;
  const drops = bad ? bad + " device" + (bad > 1 ? "s" : "") + " with drop-outs" : "no drop-outs";
  $("#histsummary").textContent = `· ${snaps.length} snapshots · ${drops} in this range`;
}

// The snapshots of the range drawn last. A reload of that range asks only for what
// came after the last of them: the server answers from the snapshot in force at
// `since` on, which here is that last one again (or, after a wipe, whatever it has).
let held = { range: null, snaps: [] };

// The snapshots of `older` before the first of `newer`, then `newer`: the answer
// to a reload starts with one the page already has.
function mergeSnaps(older, newer) {
  if (!newer.length) return newer;
  const first = newer[0].t;
  let n = older.length;
  while (n > 0 && older[n - 1].t >= first) n--;
  return older.slice(0, n).concat(newer);
}

// What the server would answer for `since`: from the snapshot in force then on
// (the last one before it, when there is one).
function fromSince(snaps, since) {
  let i = 0;
  while (i < snaps.length && snaps[i].t < since) i++;
  return i > 0 ? snaps.slice(i - 1) : snaps;
}

// `current()` turns false once a newer load was asked for (another range): its
// answer is then dropped.
async function loadHistory(_, current) {
  const range = histRange;
  const since = range ? Date.now() - range * 3600000 : 0;
  const have = held.range === range && held.snaps.length ? held.snaps : null;
  const ask = have ? have[have.length - 1].t : since;
  let h;
  let hubAddr = "";
  try {
    const [hist, hub] = await Promise.all([
      Get("/api/history?since=" + ask),
      Get("/api/hub").catch(() => ({})),
    ]);
    h = hist;
    hubAddr = hub.host || "";
    if (current()) ShowStorage($("#hist-storage"), hub.storage);
  } catch (e) {
    if (current()) $("#timeline").innerHTML = Chip(e.message, "bad");
    return;
  }
  if (!current()) return;
  const snaps = List(h.snapshots);
  held = { range, snaps: have ? fromSince(mergeSnaps(have, snaps), since) : snaps };
  renderHistory({ ...h, snapshots: held.snaps }, since, hubAddr);
}

const historyPoll = Poller(loadHistory);

export const LoadHistory = () => historyPoll.Refresh();

function onRange(e) {
  const b = e.target.closest("[data-range]");
  if (!b) return;
  histRange = Number(b.dataset.range);
  for (const x of $$("[data-range]", $("#ranges"))) x.classList.toggle("active", x === b);
  LoadHistory();
}

export function WireHistory() {
  $("#ranges").addEventListener("click", onRange);
  $("#histrefresh").addEventListener("click", () => LoadHistory());
}
