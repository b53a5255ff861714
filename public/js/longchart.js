// The zone chart over days to a year, from the server's temperature history
// (/api/temps): the temperature as a line (buckets: a lowest-to-highest band
// around the mean line), the target as a step line, the heating as a shaded band
// along the bottom, and a read-out that follows the mouse or a finger.
import { Legend } from "./chart.js";
import { $ } from "./dom.js";
import { Clamp, F1, Hhmm } from "./format.js";

// Geometry, in view-box units (one per CSS pixel across): the plot is inset by
// these margins; the heating band sits on the baseline, below the temperatures.
const G = { H: 170, left: 34, right: 10, top: 10, bottom: 24, heatH: 10, gap: 4 };
G.base = G.H - G.bottom; // 146
G.tempBottom = G.base - G.heatH - G.gap; // lowest y a temperature is drawn at
const DAY_MS = 86400000;
const LABEL_MIN = 64; // least room between two time labels
const NARROW = 600; // a chart narrower than this (CSS px) has the short read-out

const isNum = (v) => typeof v === "number" && Number.isFinite(v);
const nums = (a) => (Array.isArray(a) ? a : []);

// The series of an /api/temps answer with, for each point, the span it covers:
// a bucket its width; a sample up to the next one, unless that is further than
// three usual intervals away (a gap: nothing was recorded in between).
export function Spans(s) {
  const t = nums(s.t);
  const n = t.length;
  const start = t.slice();
  const end = new Array(n);
  const next = new Array(n); // whether point i+1 follows on without a gap
  let usual = s.stepMs;
  if (s.raw || !(usual > 0)) {
    const diffs = t.slice(1).map((v, i) => v - t[i]);
    diffs.sort((a, b) => a - b);
    usual = diffs.length ? diffs[Math.floor(diffs.length / 2)] : 60000;
  }
  for (let i = 0; i < n; i++) {
    const d = i + 1 < n ? t[i + 1] - t[i] : Infinity;
    next[i] = d <= (s.raw ? 3 * usual : usual);
    end[i] = s.raw && next[i] ? t[i + 1] : t[i] + usual;
  }
  // A bucket's value is drawn at its middle, a sample's at its time.
  const mid = start.map((v, i) => (s.raw ? v : (v + end[i]) / 2));
  return { n, start, end, mid, next };
}

// Ticks of `step` degrees covering [lo, hi], at most five.
function tempScale(lo, hi) {
  let step = 1;
  for (const s of [1, 2, 5, 10, 20]) {
    step = s;
    if (Math.ceil(hi / s) - Math.floor(lo / s) <= 4) break;
  }
  lo = Math.floor(lo / step) * step;
  hi = Math.ceil(hi / step) * step;
  if (hi - lo < 2 * step) hi = lo + 2 * step;
  return { lo, hi, step };
}

// Local midnights (or first days of months, for spans over two months) in
// [from, to], with their labels.
function timeTicks(from, to) {
  const span = to - from;
  const months = span > 62 * DAY_MS;
  const fmt = months
    ? { month: "short" }
    : span > 10 * DAY_MS
      ? { day: "numeric", month: "short" }
      : { weekday: "short", day: "numeric" };
  const d = new Date(from);
  d.setHours(0, 0, 0, 0);
  if (months) d.setDate(1);
  const ticks = [];
  for (let guard = 0; guard < 400 && d.getTime() <= to; guard++) {
    if (d.getTime() >= from) {
      const label =
        months && d.getMonth() === 0 ? String(d.getFullYear()) : d.toLocaleDateString(undefined, fmt);
      ticks.push({ t: d.getTime(), label });
    }
    if (months) d.setMonth(d.getMonth() + 1);
    else d.setDate(d.getDate() + 1);
  }
  return ticks;
}

// Path commands through the runs of points where value(i) is a number, one
// subpath per run; `point(i, first)` writes a point's commands.
function runs(sp, value, point) {
  let d = "";
  let open = false;
  for (let i = 0; i < sp.n; i++) {
    if (!isNum(value(i))) {
      open = false;
      continue;
    }
    d += point(i, !open);
    open = sp.next[i];
  }
  return d;
}

// The chart's HTML for the answer `s` of /api/temps at `width` view-box units, or
// a note when the range holds no readings.
export function LongChart(s, width) {
  const temp = nums(s.temp);
  const lowA = s.raw ? temp : nums(s.min);
  const highA = s.raw ? temp : nums(s.max);
  const target = nums(s.target);
  const heating = nums(s.heating);
  const values = [...lowA, ...highA, ...target].filter(isNum);
  if (!temp.some(isNum)) {
    return nums(s.t).length
      ? '<p class="chart-empty">No temperature readings in this range: the thermostat was offline.</p>'
      : '<p class="chart-empty">No temperature history for this range yet. It fills in as the dashboard keeps recording.</p>';
  }
  const W = Number.isFinite(width) ? Math.max(320, Math.round(width)) : 640;
  const sp = Spans(s);
  const from = Number(s.from);
  const to = Math.max(Number(s.to), from + 1);
  const { lo, hi, step } = tempScale(Math.min(...values) - 0.5, Math.max(...values) + 0.5);
  const plotW = W - G.left - G.right;
  const x = (t) => F1(G.left + Clamp((t - from) / (to - from), 0, 1) * plotW);
  const y = (v) => F1(G.top + (1 - (v - lo) / (hi - lo)) * (G.tempBottom - G.top));

  let axes = "";
  for (let v = lo; v <= hi + 1e-9; v += step) {
    axes += `<line class="grid" x1="${G.left}" x2="${W - G.right}" y1="${y(v)}" y2="${y(v)}"/>`;
    axes += `<text class="ylab" x="28" y="${F1(Number(y(v)) + 4)}" text-anchor="end">${v}°</text>`;
  }
  const ticks = timeTicks(from, to);
  const every = Math.max(1, Math.ceil(LABEL_MIN / (plotW / Math.max(1, ticks.length))));
  ticks.forEach((k, i) => {
    axes += `<line class="tick" x1="${x(k.t)}" x2="${x(k.t)}" y1="${G.base}" y2="${G.base + 4}"/>`;
    const px = Number(x(k.t));
    if (i % every || px < G.left + 16 || px > W - G.right - 16) return;
    axes += `<text class="xlab" x="${F1(px)}" y="${G.H - 6}" text-anchor="middle">${k.label}</text>`;
  });

  let band = "";
  if (!s.raw) {
    // Each run of buckets: along the highs, then back along the lows.
    for (let i = 0; i < sp.n;) {
      if (!isNum(lowA[i]) || !isNum(highA[i])) {
        i++;
        continue;
      }
      const run = [i];
      while (sp.next[i] && isNum(lowA[i + 1]) && isNum(highA[i + 1])) run.push(++i);
      i++;
      const top = run.map((k) => `${x(sp.mid[k])} ${y(highA[k])}`);
      const bottom = run.reverse().map((k) => `${x(sp.mid[k])} ${y(lowA[k])}`);
      band += "M" + top.join(" L") + " L" + bottom.join(" L") + " Z";
    }
  }
  const line = runs(
    sp,
    (i) => temp[i],
    (i, first) => {
      const at = x(sp.mid[i]) + " " + y(temp[i]);
      // A reading alone between gaps: a dot (a line of no length, round caps).
      const alone = first && !(sp.next[i] && isNum(temp[i + 1]));
      return (first ? "M" : " L") + at + (alone ? " L" + at : "");
    }
  );
  const steps = runs(
    sp,
    (i) => target[i],
    (i, first) => (first ? "M" + x(sp.start[i]) : " V") + " " + y(target[i]) + " H" + x(sp.end[i])
  );
  // Heating: full height for a sample with the heating on, the on share of a bucket.
  let heat = "";
  for (let i = 0; i < sp.n; i++) {
    const share = Clamp(Number(heating[i]) || 0, 0, 1);
    if (share <= 0) continue;
    let j = i;
    while (sp.next[j] && j + 1 < sp.n && Number(heating[j + 1]) === share) j++;
    const h = F1(share * G.heatH);
    const x0 = Number(x(sp.start[i]));
    const w = Math.max(0.5, Number(x(sp.end[j])) - x0);
    heat += `<rect x="${F1(x0)}" y="${F1(G.base - share * G.heatH)}" width="${F1(w)}" height="${h}"/>`;
    i = j;
  }

  return (
    `<svg class="chart longchart" viewBox="0 0 ${W} ${G.H}" preserveAspectRatio="none" height="${G.H}"` +
    ` data-from="${from}" data-to="${to}" data-lo="${lo}" data-hi="${hi}" data-w="${W}"` +
    ` data-raw="${s.raw ? 1 : 0}" role="img" aria-label="Temperature, target and heating over the range">` +
    axes +
    `<g class="heat">${heat}</g>` +
    (band ? `<path class="band" d="${band}"/>` : "") +
    `<path class="target" d="${steps}"/>` +
    `<path class="line" d="${line}"/>` +
    `<line class="guide" x1="0" x2="0" y1="${G.top}" y2="${G.base}" visibility="hidden"/>` +
    '<circle class="hoverdot" r="4" cx="0" cy="0" visibility="hidden"/>' +
    `<rect class="hit" x="${G.left}" y="0" width="${plotW}" height="${G.H}" fill="transparent"/>` +
    "</svg>" +
    Legend([
      ["lg-temp", s.raw ? "Temperature" : "Mean temperature"],
      ...(band ? [["lg-band", "Lowest to highest"]] : []),
      ["lg-target", "Target"],
      ["lg-heat", "Heating"],
    ])
  );
}

const deg = (v) => (isNum(v) ? v.toFixed(1) + "°" : "–");

// "Mon 3 Mar 14:00": the day in the browser's words, the time on the 24-hour clock.
const when = (t) =>
  new Date(t).toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" }) +
  " " +
  Hhmm(new Date(t));

// "Mon 3 Mar 14:00 – 14:30", the end's date left out when it is the same.
function spanText(a, b) {
  const same = new Date(a).toDateString() === new Date(b - 1).toDateString();
  return when(a) + " – " + (same ? Hhmm(new Date(b)) : when(b));
}

// The read-out's two lines for point i; on a narrow chart (a phone) short ones, so
// that it hides little of the chart: "Mon 3 Mar 14:00" and "19.5° · target 20.0° · heat 40%".
function readout(s, sp, i, narrow) {
  if (narrow) {
    const temp = nums(s.temp)[i];
    const target = nums(s.target)[i];
    const heat = Number(nums(s.heating)[i]) || 0;
    const parts = [isNum(temp) ? deg(temp) : "no reading"];
    if (isNum(target)) parts.push("target " + deg(target));
    parts.push(s.raw ? (heat ? "heating" : "off") : "heat " + Math.round(heat * 100) + "%");
    return when(sp.start[i]) + "\n" + parts.join(" · ");
  }
  const at = s.raw ? when(sp.start[i]) : spanText(sp.start[i], sp.end[i]);
  const parts = [];
  const temp = nums(s.temp)[i];
  if (!isNum(temp)) parts.push("no reading");
  else if (s.raw) parts.push(deg(temp));
  else parts.push(`${deg(temp)} (${deg(nums(s.min)[i])} to ${deg(nums(s.max)[i])})`);
  const target = nums(s.target)[i];
  if (isNum(target)) parts.push("target " + deg(target));
  const heat = Number(nums(s.heating)[i]) || 0;
  if (s.raw) parts.push(heat ? "heating" : "not heating");
  else parts.push("heating " + Math.round(heat * 100) + "% of the time");
  return at + "\n" + parts.join(" · ");
}

// Makes the long chart in `box` answer the pointer (mouse, pen or touch) with a
// read-out in the box's .chart-tip; `s` is the series drawn.
export function WireLongChart(box, s) {
  const svg = $("svg.longchart", box);
  const tip = $(".chart-tip", box);
  if (!svg || !tip) return;
  const guide = $(".guide", svg);
  const dot = $(".hoverdot", svg);
  const sp = Spans(s);
  const from = Number(svg.dataset.from);
  const to = Number(svg.dataset.to);
  const lo = Number(svg.dataset.lo);
  const hi = Number(svg.dataset.hi);
  const W = Number(svg.dataset.w);
  const plotW = W - G.left - G.right;
  const xOf = (t) => G.left + Clamp((t - from) / (to - from), 0, 1) * plotW;

  const hide = () => {
    guide.setAttribute("visibility", "hidden");
    dot.setAttribute("visibility", "hidden");
    tip.hidden = true;
  };
  const show = (e) => {
    if (!sp.n) return;
    const r = svg.getBoundingClientRect();
    const at = from + ((((e.clientX - r.left) / r.width) * W - G.left) / plotW) * (to - from);
    // The point nearest in time; none when the pointer is over a gap.
    let a = 0;
    let b = sp.n - 1;
    while (a < b) {
      const m = (a + b) >> 1;
      if (sp.mid[m] < at) a = m + 1;
      else b = m;
    }
    const i = a > 0 && at - sp.mid[a - 1] < sp.mid[a] - at ? a - 1 : a;
    const px = xOf(sp.mid[i]);
    guide.setAttribute("x1", F1(px));
    guide.setAttribute("x2", F1(px));
    guide.setAttribute("visibility", "visible");
    const temp = nums(s.temp)[i];
    const span = sp.end[i] - sp.start[i];
    if (at < sp.start[i] - span || at > sp.end[i] + span) {
      hide();
      return;
    }
    let py = G.top;
    if (isNum(temp)) {
      py = G.top + (1 - (temp - lo) / (hi - lo)) * (G.tempBottom - G.top);
      dot.setAttribute("cx", F1(px));
      dot.setAttribute("cy", F1(py));
      dot.setAttribute("visibility", "visible");
    } else dot.setAttribute("visibility", "hidden");
    tip.textContent = readout(s, sp, i, r.width < NARROW);
    tip.hidden = false;
    // Kept inside the box, so that a read-out near an edge never widens the page.
    const b0 = box.getBoundingClientRect();
    const half = tip.offsetWidth / 2;
    const left = r.left - b0.left + (px / W) * r.width;
    tip.style.left = Clamp(left, half + 2, Math.max(half + 2, b0.width - half - 2)) + "px";
    tip.style.top = r.top - b0.top + (py / G.H) * r.height + "px";
  };
  svg.addEventListener("pointermove", show);
  svg.addEventListener("pointerdown", show);
  // A finger lifted leaves the read-out up; the mouse leaving takes it away.
  svg.addEventListener("pointerleave", (e) => e.pointerType === "mouse" && hide());
}
