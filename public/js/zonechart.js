// The zone view's chart and its range buttons: "24 h" draws the thermostat's own
// buffer (chart.js), the longer ranges the server's temperature history
// (longchart.js), with a CSV download of the same range. A server that keeps no
// history (404 from /api/temps) shows the 24-hour chart alone.
import { Get } from "./api.js";
import { Chart, WireChart } from "./chart.js";
import { $, $$ } from "./dom.js";
import { Esc } from "./format.js";
import { LongChart, WireLongChart } from "./longchart.js";
import { DevByName, SelectedZone } from "./state.js";
import { Fahrenheit, FromCelsius } from "./unit.js";

const DAY_MS = 86400000;
const RANGES = [
  { id: "24h", label: "24 h", ms: DAY_MS },
  { id: "7d", label: "7 days", ms: 7 * DAY_MS },
  { id: "30d", label: "30 days", ms: 30 * DAY_MS },
  { id: "1y", label: "1 year", ms: 365 * DAY_MS },
];
const MAX_POINTS = 500;
const CSV_POINTS = 10000; // the server's most: a download is for the detail
const STALE_MS = 5 * 60000; // a long range is asked for again after this long
const RETRY_MS = 30000; // after a failure
const BOX_PADDING = 28; // .chartbox's padding, both sides

let range = "24h";
let available = null; // whether the server keeps the history: null until known
let probing = false;
// The last answer for one zone, range and width: { key, at, from, to, series | error }.
let loaded = null;
let inFlight = "";

const tempsURL = (zone, from, to, points, csv) =>
  "/api/temps?zone=" +
  encodeURIComponent(zone) +
  `&from=${from}&to=${to}&points=${points}` +
  (csv ? "&format=csv" : "");

function rangeButtons() {
  const buttons = RANGES.map(
    (r) =>
      `<button type="button" class="small" id="zc-range-${r.id}" data-range="${r.id}"` +
      ` aria-pressed="${r.id === range}">${r.label}</button>`
  ).join("");
  const hidden = available === true ? "" : " hidden";
  return `<div class="ranges" role="group" aria-label="Chart range"${hidden}>${buttons}</div>`;
}

// Whether the server keeps the history, asked once per page: a 404 says it does
// not; any other answer (an unknown zone included) that it does. A failure of the
// network leaves it open for the next drawing to ask again.
function probe(zone) {
  if (available !== null || probing) return;
  probing = true;
  Get(tempsURL(zone, Date.now() - 60000, Date.now(), 1, false))
    .then(
      () => (available = true),
      (e) => {
        if (e.status === 404) available = false;
        else if (e.status) available = true;
      }
    )
    .finally(() => {
      probing = false;
      if (available === true) for (const g of $$("#zonedetail .ranges")) g.hidden = false;
      if (available === false && range !== "24h") {
        range = "24h";
        redraw();
      }
    });
}

const chartWidth = (box) => box.clientWidth - BOX_PADDING;
const pointsFor = (box) => Math.min(MAX_POINTS, Math.max(60, Math.round(chartWidth(box))));

// The chart of `d` (a zone record of the status) drawn into `box`, with the range
// buttons above it; the long ranges are loaded when what is at hand is missing or
// old, and drawn again when the answer comes.
export function DrawZoneChart(box, d) {
  // The bar is written once per box: a refresh that keeps the box keeps its buttons
  // (and the keyboard's focus on one of them).
  if (!box.firstChild) {
    box.innerHTML =
      '<div class="chartbar">' +
      rangeButtons() +
      '<a class="csvlink" download hidden>Download CSV</a></div>' +
      '<div class="chartarea"></div><div class="chart-tip" hidden></div>';
    box.addEventListener("click", (e) => {
      const b = e.target.closest("[data-range]");
      const zone = DevByName(SelectedZone());
      if (!b || b.dataset.range === range || !zone) return;
      range = b.dataset.range;
      for (const other of $$("[data-range]", box)) other.setAttribute("aria-pressed", String(other === b));
      fill(box, zone);
    });
  }
  $(".ranges", box).hidden = available !== true;
  for (const b of $$("[data-range]", box)) b.setAttribute("aria-pressed", String(b.dataset.range === range));
  probe(d.ZONE_NAME);
  fill(box, d);
}

function redraw() {
  const box = $("#zonedetail .chartbox");
  const d = DevByName(SelectedZone());
  if (box && d) DrawZoneChart(box, d);
}

function fill(box, d) {
  const area = $(".chartarea", box);
  const link = $(".csvlink", box);
  $(".chart-tip", box).hidden = true;
  box.dataset.range = range;
  if (range === "24h" || available === false) {
    link.hidden = true;
    area.innerHTML = Chart(d.RECENT_TEMPS, d.TIME, chartWidth(box), {
      target: d.SET_TEMP,
      heating: d.HEAT_ON && !d.STANDBY,
    });
    if ($("svg.chart", area)) WireChart(box);
    return;
  }
  const span = RANGES.find((r) => r.id === range).ms;
  const points = pointsFor(box);
  const key = [d.ZONE_NAME, range, points].join("\n");
  const have = loaded && loaded.key === key ? loaded : null;
  const age = have ? Date.now() - have.at : Infinity;
  if (age > (have && have.error ? RETRY_MS : STALE_MS)) load(d.ZONE_NAME, range, span, points, key);
  if (!have) {
    link.hidden = true;
    area.innerHTML = '<p class="chart-empty chart-loading">Loading the history…</p>';
    return;
  }
  link.hidden = !have.series || !have.series.t.length;
  link.href = tempsURL(d.ZONE_NAME, have.from, have.to, CSV_POINTS, true);
  if (have.error) {
    area.innerHTML = `<p class="chart-empty">The history could not be loaded: ${Esc(have.error)}</p>`;
    return;
  }
  area.innerHTML = LongChart(have.series, chartWidth(box));
  WireLongChart(box, have.series);
}

// The history is kept in °C: its temperatures in the hub's unit.
function inHubUnit(series) {
  if (!Fahrenheit() || !series) return series;
  const conv = (a) => (Array.isArray(a) ? a.map((v) => (typeof v === "number" ? FromCelsius(v) : v)) : a);
  return {
    ...series,
    temp: conv(series.temp),
    min: conv(series.min),
    max: conv(series.max),
    target: conv(series.target),
  };
}

function load(zone, id, span, points, key) {
  if (inFlight === key) return;
  inFlight = key;
  const to = Date.now();
  const from = to - span;
  const done = (entry) => {
    if (inFlight === key) inFlight = "";
    loaded = { key, at: Date.now(), from, to, ...entry };
    // Drawn only when the view still shows what was asked for.
    const box = $("#zonedetail .chartbox");
    if (box && range === id && SelectedZone() === zone) {
      const d = DevByName(zone);
      if (d) fill(box, d);
    }
  };
  Get(tempsURL(zone, from, to, points, false)).then(
    (series) => done({ series: inHubUnit(series) }),
    (e) => {
      if (e.status === 404) {
        available = false;
        inFlight = "";
        range = "24h";
        redraw();
      } else if (e.status === 400 && /^unknown zone/.test(e.message)) {
        // Not recorded yet: a zone the dashboard has not polled since it was added.
        done({ series: { from, to, raw: true, stepMs: 0, t: [], temp: [], target: [], heating: [] } });
      } else done({ error: e.message });
    }
  );
}
