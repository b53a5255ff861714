// The zone's temperature chart: its 24-hour buffer of samples drawn as an SVG
// line and area, with the target now, hour marks on whole hours, a legend, and a
// read-out in clock time ("14:00, 19.5°") under the pointer.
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

// Labels on whole hours, every `step` hours, so that two are LABEL_MIN apart at least.
const LABEL_MIN = 56;
function hourStep(plotW, hours) {
  for (const step of [1, 2, 3, 4, 6, 12]) if ((plotW / hours) * step >= LABEL_MIN) return step;
  return 24;
}

// The legend under a chart: each item's class and words.
export function Legend(items) {
  return (
    '<div class="chartlegend">' +
    items
      .map(
        ([cls, words]) => `<span class="lg ${cls}"><span class="sw" aria-hidden="true"></span>${words}</span>`
      )
      .join("") +
    "</div>"
  );
}

// The chart's HTML for `samples` (oldest first) at `width` view-box units, or a
// note when there are fewer than two readings. `now` may give the zone's target
// and heating now ({target, heating}): the buffer holds temperatures only, so the
// target is drawn as it is now, across the chart.
export function Chart(samples, time, width, now) {
  const vals = (Array.isArray(samples) ? samples : []).map(reading);
  const readings = vals.filter((v) => v !== null);
  if (readings.length < 2) {
    return '<p class="chart-empty">Not enough readings yet. The thermostat fills its 24-hour buffer one sample every 15 minutes.</p>';
  }
  const W = Number.isFinite(width) ? Math.max(320, Math.round(width)) : 640;
  const H = CHART.H;
  const n = vals.length;
  const target =
    now && Number.isFinite(Number(now.target)) && Number(now.target) > 0 ? Number(now.target) : null;
  const scaled = target === null ? readings : [...readings, target];
  let lo = Math.floor(Math.min(...scaled) - 1);
  let hi = Math.ceil(Math.max(...scaled) + 1);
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
  // Whole hours between the oldest sample and the newest, at their place in time.
  const last = chartNow(time).getTime();
  const first = last - (n - 1) * CHART.sampleMin * 60000;
  const xAt = (t) => chartX((t - first) / (CHART.sampleMin * 60000), n, W);
  const step = hourStep(W - CHART.left - CHART.right, ((n - 1) * CHART.sampleMin) / 60);
  const hour = new Date(first);
  hour.setMinutes(0, 0, 0);
  if (hour.getTime() < first) hour.setHours(hour.getHours() + 1);
  for (let guard = 0; guard < 200 && hour.getTime() <= last; guard++, hour.setHours(hour.getHours() + 1)) {
    if (hour.getHours() % step) continue;
    const hx = xAt(hour.getTime());
    axes += `<line class="tick" x1="${F1(hx)}" x2="${F1(hx)}" y1="${CHART.base}" y2="${CHART.base + 4}"/>`;
    if (hx < CHART.left + 14 || hx > W - CHART.right - 14) continue;
    axes += `<text class="xlab" x="${F1(hx)}" y="${H - 6}" text-anchor="middle">${Hhmm(hour)}</text>`;
  }
  // Heating now: the band along the baseline under the newest sample.
  const heatNow =
    now && now.heating && n > 1
      ? `<g class="heat"><rect x="${F1(x(n - 2))}" y="${CHART.base - 8}" width="${F1(x(n - 1) - x(n - 2))}" height="8"/></g>`
      : "";
  const targetLine =
    target === null ? "" : `<path class="target" d="M${CHART.left} ${F1(y(target))} H${W - CHART.right}"/>`;

  const samplesAttr = vals.map((v) => (v === null ? "" : v)).join(",");
  return (
    `<svg class="chart" viewBox="0 0 ${W} ${H}" preserveAspectRatio="none" height="${H}"` +
    ` data-samples="${samplesAttr}" data-lo="${lo}" data-hi="${hi}" data-w="${W}" data-last="${last}">` +
    '<defs><linearGradient id="chartfill" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="#f3b562" stop-opacity="0.28"/><stop offset="1" stop-color="#f3b562" stop-opacity="0"/>' +
    "</linearGradient></defs>" +
    axes +
    `<path class="area" d="${area}" fill="url(#chartfill)"/>` +
    heatNow +
    targetLine +
    `<path class="line" d="${line}"/>` +
    `<line class="guide" x1="0" x2="0" y1="${CHART.top}" y2="${CHART.base}" visibility="hidden"/>` +
    '<circle class="hoverdot" r="4" cx="0" cy="0" visibility="hidden"/>' +
    `<rect class="hit" x="${CHART.left}" y="0" width="${W - CHART.left}" height="${H}" fill="transparent"/>` +
    "</svg>" +
    Legend([
      ["lg-temp", "Temperature"],
      ...(target === null ? [] : [["lg-target", "Target now"]]),
      ...(now && now.heating ? [["lg-heat", "Heating now"]] : []),
    ])
  );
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
  const last = Number(svg.dataset.last);
  const n = vals.length;
  // The clock time of sample i.
  const clock = (i) => Hhmm(new Date(last - (n - 1 - i) * CHART.sampleMin * 60000));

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
    let py;
    if (vals[i] === null) {
      dot.setAttribute("visibility", "hidden");
      tip.textContent = clock(i) + ", no reading";
      py = CHART.top;
    } else {
      py = chartY(vals[i], lo, hi);
      dot.setAttribute("cx", F1(px));
      dot.setAttribute("cy", F1(py));
      dot.setAttribute("visibility", "visible");
      tip.textContent = clock(i) + ", " + vals[i].toFixed(1) + "°";
    }
    const b = box.getBoundingClientRect();
    tip.style.left = r.left - b.left + (px / W) * r.width + "px";
    tip.style.top = r.top - b.top + (py / CHART.H) * r.height + "px";
    tip.hidden = false;
  }
}
