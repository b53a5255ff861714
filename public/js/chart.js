// The zone's temperature chart: its 24-hour buffer of samples drawn as an SVG
// line and area, with a hover guide and tooltip.
import { $ } from "./dom.js";
import { Clamp, F1, Hhmm } from "./format.js";

// Geometry, in view-box units: the plot is inset by these margins.
const CHART = { H: 150, left: 34, right: 10, top: 10, bottom: 24, sampleMin: 15 };
CHART.base = CHART.H - CHART.bottom; // y of the baseline, 126
CHART.plotH = CHART.base - CHART.top; // 116

// A sample is a reading when it is a plausible temperature; anything else (the
// zeros of a thermostat that has just re-joined included) is a gap.
function reading(v) {
  const t = Number(v);
  return Number.isFinite(t) && t > 0 && t < 100 ? t : null;
}

const chartX = (i, n, W) => CHART.left + (n > 1 ? i / (n - 1) : 0) * (W - CHART.left - CHART.right);
const chartY = (t, lo, hi) => CHART.top + (1 - (t - lo) / (hi - lo)) * CHART.plotH;

// The moment the newest sample stands for: now, at the thermostat's own hour and
// minute when its TIME reads like one.
function chartNow(time) {
  const now = new Date();
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(time === undefined || time === null ? "" : time));
  if (m) now.setHours(Number(m[1]), Number(m[2]), 0, 0);
  return now;
}

// The chart's HTML for `samples` (oldest first) at `width` view-box units, or a
// note when there are fewer than two readings.
export function Chart(samples, time, width) {
  const vals = (Array.isArray(samples) ? samples : []).map(reading);
  const readings = vals.filter((v) => v !== null);
  if (readings.length < 2) {
    return '<p class="chart-empty">Not enough readings yet. The thermostat fills its 24-hour buffer one sample every 15 minutes.</p>';
  }
  const W = Number.isFinite(width) ? Math.max(320, Math.round(width)) : 640;
  const H = CHART.H;
  const n = vals.length;
  let lo = Math.floor(Math.min(...readings) - 1);
  let hi = Math.ceil(Math.max(...readings) + 1);
  if (hi - lo < 4) {
    lo -= 1;
    hi += 1;
  }
  const x = (i) => chartX(i, n, W);
  const y = (t) => chartY(t, lo, hi);

  let line = "";
  let area = "";
  for (let i = 0; i < n;) {
    if (vals[i] === null) {
      i++;
      continue;
    }
    const start = i;
    let run = "M" + F1(x(i)) + " " + F1(y(vals[i]));
    for (i++; i < n && vals[i] !== null; i++) run += " L" + F1(x(i)) + " " + F1(y(vals[i]));
    const end = i - 1;
    line += run;
    area += `M${F1(x(start))} ${CHART.base} ${run.replace(/^M/, "L")} L${F1(x(end))} ${CHART.base} Z`;
  }

  let axes = "";
  for (const v of [lo, (lo + hi) / 2, hi]) {
    const gy = F1(y(v));
    axes += `<line class="grid" x1="${CHART.left}" x2="${W - CHART.right}" y1="${gy}" y2="${gy}"/>`;
    axes += `<text class="ylab" x="28" y="${F1(y(v) + 4)}" text-anchor="end">${Math.round(v)}°</text>`;
  }
  const now = chartNow(time).getTime();
  for (let i = 0; i < n; i += 16) {
    const at = new Date(now - (n - 1 - i) * CHART.sampleMin * 60000);
    const anchor = i === 0 ? "start" : "middle";
    axes += `<text class="xlab" x="${F1(x(i))}" y="${H - 6}" text-anchor="${anchor}">${Hhmm(at)}</text>`;
  }

  const samplesAttr = vals.map((v) => (v === null ? "" : v)).join(",");
  return (
    `<svg class="chart" viewBox="0 0 ${W} ${H}" preserveAspectRatio="none" height="${H}"` +
    ` data-samples="${samplesAttr}" data-lo="${lo}" data-hi="${hi}" data-w="${W}">` +
    '<defs><linearGradient id="chartfill" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="#f3b562" stop-opacity="0.28"/><stop offset="1" stop-color="#f3b562" stop-opacity="0"/>' +
    "</linearGradient></defs>" +
    axes +
    `<path class="area" d="${area}" fill="url(#chartfill)"/>` +
    `<path class="line" d="${line}"/>` +
    `<line class="guide" x1="0" x2="0" y1="${CHART.top}" y2="${CHART.base}" visibility="hidden"/>` +
    '<circle class="hoverdot" r="4" cx="0" cy="0" visibility="hidden"/>' +
    `<rect class="hit" x="${CHART.left}" y="0" width="${W - CHART.left}" height="${H}" fill="transparent"/>` +
    "</svg>"
  );
}

function sampleAge(steps) {
  if (steps === 0) return "latest";
  const m = steps * CHART.sampleMin;
  return Math.floor(m / 60) + "h" + (m % 60 ? (m % 60) + "m" : "") + " ago";
}

// Makes the chart in `box` answer the pointer (mouse, pen or touch: a tap, or a
// finger drawn sideways across it) with a read-out; the box holds the chart and
// its .chart-tip.
export function WireChart(box) {
  const svg = $("svg.chart", box);
  const tip = $(".chart-tip", box);
  const guide = $(".guide", svg);
  const dot = $(".hoverdot", svg);
  const vals = svg.dataset.samples.split(",").map((s) => (s === "" ? null : Number(s)));
  const lo = Number(svg.dataset.lo);
  const hi = Number(svg.dataset.hi);
  const W = Number(svg.dataset.w);
  const n = vals.length;

  const hide = () => {
    guide.setAttribute("visibility", "hidden");
    dot.setAttribute("visibility", "hidden");
    tip.hidden = true;
  };
  // A finger lifted leaves the read-out up; the mouse leaving takes it away.
  svg.addEventListener("pointerleave", (e) => e.pointerType === "mouse" && hide());
  svg.addEventListener("pointerdown", show);
  svg.addEventListener("pointermove", show);
  function show(e) {
    const r = svg.getBoundingClientRect();
    const vx = ((e.clientX - r.left) / r.width) * W;
    const i = Math.round(Clamp((vx - CHART.left) / (W - CHART.left - CHART.right), 0, 1) * (n - 1));
    const px = chartX(i, n, W);
    guide.setAttribute("x1", F1(px));
    guide.setAttribute("x2", F1(px));
    guide.setAttribute("visibility", "visible");
    const age = sampleAge(n - 1 - i);
    let py;
    if (vals[i] === null) {
      dot.setAttribute("visibility", "hidden");
      tip.textContent = "no reading · " + age;
      py = CHART.top;
    } else {
      py = chartY(vals[i], lo, hi);
      dot.setAttribute("cx", F1(px));
      dot.setAttribute("cy", F1(py));
      dot.setAttribute("visibility", "visible");
      tip.textContent = vals[i].toFixed(1) + "° · " + age;
    }
    const b = box.getBoundingClientRect();
    tip.style.left = r.left - b.left + (px / W) * r.width + "px";
    tip.style.top = r.top - b.top + (py / CHART.H) * r.height + "px";
    tip.hidden = false;
  }
}
