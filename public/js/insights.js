// The Insights tab: where the heat goes. The house's heating hours per period as
// bars stacked by room, each room's own bars, this week and this month against
// their earlier match, a table of each room's figures, and the same figures as CSV.
import { Get } from "./api.js";
import { $, $$ } from "./dom.js";
import { Esc } from "./format.js";

const RANGES = { week: "day", month: "day", year: "month" }; // range → the periods it is cut in
const HALF_DAY = 43200000;
// Room colours, in the order of the rooms; they repeat past the last. The swatches
// take the same from .ins-c0 … .ins-c7 (insights.css): no inline styles here.
const COLOURS = ["#e8963c", "#5fb3d6", "#b48ede", "#7cc576", "#e06c6c", "#d8c25a", "#4fc1a9", "#d98bb8"];

let range = "week";
let last = null; // the answer drawn
let asked = 0; // the latest request's number: an older answer is not drawn

const colour = (i) => COLOURS[i % COLOURS.length];
const hours = (h) => (h >= 10 ? h.toFixed(0) : h >= 1 ? h.toFixed(1) : h.toFixed(2)) + " h";

// A period's start as the hub's calendar names it: the offset of now is at most an
// hour off that of the start, so the middle of the day is on the right date.
function dateOf(t, body) {
  return new Date(t + body.utcOffset * 60000 + HALF_DAY);
}
// `short`: under a bar; a few bars have room for the weekday, many only for the day.
function label(t, body, short) {
  const d = dateOf(t, body);
  const few = body.house.periods.length <= 8;
  const opt =
    body.by === "month"
      ? { month: short ? "short" : "long", year: short ? undefined : "numeric" }
      : short
        ? { weekday: few ? "short" : undefined, day: "numeric" }
        : { weekday: "short", day: "numeric", month: "short" };
  return d.toLocaleDateString(undefined, { ...opt, timeZone: "UTC" });
}
const isoDate = (t, body) =>
  dateOf(t, body)
    .toISOString()
    .slice(0, body.by === "month" ? 7 : 10);

function change(c) {
  if (c.changePercent === null) return c.heatingHours > 0 ? "none before" : "no heating either time";
  const sign = c.changeHours > 0 ? "+" : c.changeHours < 0 ? "−" : "±";
  const pct = Math.abs(c.changePercent);
  return `${sign}${hours(Math.abs(c.changeHours))} (${sign}${pct.toFixed(pct < 10 ? 1 : 0)} %)`;
}

function comparisons(body) {
  const card = (title, c, prevName) => `
    <div class="panel ins-compare">
      <h3>${title}</h3>
      <p class="ins-big">${hours(c.heatingHours)}</p>
      <p>${Esc(prevName)}: ${hours(c.previous.heatingHours)}</p>
      <p class="ins-change ${c.changeHours > 0 ? "up" : c.changeHours < 0 ? "down" : ""}">${change(c)}</p>
    </div>`;
  return `<div class="ins-compares">
      ${card("This week so far", body.comparisons.week, "Last week to the same time")}
      ${card("This month so far", body.comparisons.month, "A year ago to the same day")}
    </div>`;
}

// Bars of the periods, each stacked from the series given (one per room, or the
// one room), drawn at `width` px so that the text keeps its shape; labelled for
// screen readers with every period's total.
function bars(body, series, title, width, H) {
  const n = body.house.periods.length;
  const W = Math.max(240, width),
    top = 8,
    bottom = 22,
    left = 30;
  const totals = body.house.periods.map((_, i) => series.reduce((s, z) => s + z.values[i], 0));
  const max = Math.max(1, ...totals);
  const scale = (H - top - bottom) / max;
  const slot = (W - left) / n;
  const bw = Math.max(3, slot * 0.7);
  let svg = "";
  for (const tick of [0, max / 2, max]) {
    const y = H - bottom - tick * scale;
    svg += `<line x1="${left}" x2="${W}" y1="${y}" y2="${y}" class="ins-grid"/>`;
    svg += `<text x="${left - 4}" y="${y + 4}" text-anchor="end">${tick.toFixed(tick < 10 ? 1 : 0)}</text>`;
  }
  const every = Math.ceil(n / 12);
  body.house.periods.forEach((p, i) => {
    const x = left + i * slot + (slot - bw) / 2;
    let y = H - bottom;
    series.forEach((z) => {
      const h = z.values[i] * scale;
      if (h > 0) svg += `<rect x="${x}" y="${y - h}" width="${bw}" height="${h}" fill="${z.colour}"/>`;
      y -= h;
    });
    if (i % every === 0)
      svg += `<text x="${x + bw / 2}" y="${H - 6}" text-anchor="middle">${Esc(label(p.start, body, true))}</text>`;
  });
  const summary = body.house.periods.map((p, i) => `${label(p.start, body)}: ${hours(totals[i])}`).join(", ");
  return `<svg class="ins-bars" viewBox="0 0 ${W} ${H}" width="${W}" height="${H}" role="img"
      aria-label="${Esc(title + ". " + summary)}">${svg}</svg>`;
}

function legend(body) {
  return `<ul class="ins-legend">${body.zones
    .map((z, i) => `<li><span class="ins-swatch ins-c${i % COLOURS.length}"></span>${Esc(z.zone)}</li>`)
    .join("")}</ul>`;
}

function table(body) {
  const pct = (v) => (v === null ? "–" : (v * 100).toFixed(0) + " %");
  const num = (v, unit) => (v === null ? "–" : v.toFixed(1) + unit);
  const rows = body.zones
    .map(
      (z, i) => `<tr>
        <th scope="row"><span class="ins-swatch ins-c${i % COLOURS.length}"></span>${Esc(z.zone)}</th>
        <td>${hours(z.heatingHours)}</td><td>${num(z.warmUpPerHour, " °/h")}</td>
        <td>${pct(z.comfortShare)}</td><td>${num(z.meanTemp, "°")}</td></tr>`
    )
    .join("");
  return `<div class="ins-tablewrap" tabindex="0" role="region" aria-label="Rooms' figures">
    <table class="logtable ins-table">
      <thead><tr><th scope="col">Room</th><th scope="col">Heating</th><th scope="col">Warm-up</th>
        <th scope="col">Comfort</th><th scope="col">Mean</th></tr></thead>
      <tbody>${rows}</tbody>
      <tfoot><tr><th scope="row">House</th><td>${hours(body.house.heatingHours)}</td><td></td><td></td><td></td></tr></tfoot>
    </table></div>
    <p class="muted ins-note">Warm-up: how fast a room warms while it heats. Comfort: the share of the time a room
      was within 0.5° of its target. Both come from the full samples, which are kept for about a month.</p>`;
}

function estimate(body) {
  const e = body.estimate;
  if (!e) return "";
  return `<div class="panel ins-estimate"><h3>Estimated energy</h3>
      <p class="ins-big">${e.kWh.toFixed(0)} kWh · ${e.cost.toFixed(2)}</p>
      <p class="muted">${Esc(e.assumption)} At ${Esc(String(e.pricePerKwh))} a kWh.</p></div>`;
}

// The figures drawn, as CSV: every period of every room and of the house, then each
// room's figures over the range.
export function InsightsCSV(body) {
  // Quoted; a name a spreadsheet would take for a formula gets a leading apostrophe.
  const q = (s) =>
    '"' +
    String(s)
      .replace(/^[=+\-@]/, "'$&")
      .replace(/"/g, '""') +
    '"';
  const v = (x) => (x === null || x === undefined ? "" : String(x));
  const lines = ["period,room,heatingHours"];
  for (const z of body.zones)
    for (const p of z.periods) lines.push([isoDate(p.start, body), q(z.zone), p.heatingHours].join(","));
  for (const p of body.house.periods)
    lines.push([isoDate(p.start, body), q("House"), p.heatingHours].join(","));
  lines.push("", "room,heatingHours,warmUpPerHour,comfortShare,meanTemp");
  for (const z of body.zones)
    lines.push([q(z.zone), z.heatingHours, v(z.warmUpPerHour), v(z.comfortShare), v(z.meanTemp)].join(","));
  return lines.join("\n") + "\n";
}

function draw(body) {
  const box = $("#insights");
  if (!body.zones.length) {
    box.innerHTML = `<div class="panel"><p class="muted">No heating recorded in this range yet.</p></div>`;
    return;
  }
  const series = body.zones.map((z, i) => ({
    colour: colour(i),
    values: z.periods.map((p) => p.heatingHours),
  }));
  const per = body.by === "month" ? "month" : "day";
  // A panel's inner width; the rooms' bars two to a row where the sheet sets them so.
  const width = box.clientWidth - 38;
  const roomWidth = window.matchMedia("(min-width: 900px)").matches ? (width - 14) / 2 : width;
  const rooms = body.zones
    .map(
      (z, i) => `<div class="ins-room">
        <h4>${Esc(z.zone)} <span class="muted">${hours(z.heatingHours)}</span></h4>
        ${bars(body, [series[i]], `${z.zone}: heating hours per ${per}`, roomWidth, 90)}
      </div>`
    )
    .join("");
  box.innerHTML = `
    ${comparisons(body)}
    <div class="panel"><h3>Heating hours per ${per}, whole house</h3>
      ${bars(body, series, `Whole house: heating hours per ${per}`, width, 150)}${legend(body)}</div>
    ${estimate(body)}
    <div class="panel"><h3>Rooms</h3>${table(body)}</div>
    <div class="panel"><h3>Each room per ${per}</h3><div class="ins-rooms">${rooms}</div></div>`;
}

export async function LoadInsights() {
  const n = ++asked;
  $$("#ins-ranges [data-range]").forEach((b) =>
    b.setAttribute("aria-pressed", String(b.dataset.range === range))
  );
  try {
    const body = await Get(`/api/insights?range=${range}&by=${RANGES[range]}`);
    if (n !== asked) return;
    last = body;
    draw(body);
  } catch (err) {
    if (n !== asked) return;
    last = null;
    $("#insights").innerHTML = `<div class="panel"><p class="muted">${
      err.status === 404
        ? "This dashboard keeps no temperature history."
        : "Insights could not be loaded: " + Esc(err.message)
    }</p></div>`;
  }
  $("#ins-csv").hidden = !last;
}

export function WireInsights() {
  // The bars are drawn at the panel's width: a new width draws them again.
  let timer = 0;
  window.addEventListener("resize", () => {
    clearTimeout(timer);
    timer = setTimeout(() => last && document.body.dataset.tab === "insights" && draw(last), 200);
  });
  $("#ins-ranges").addEventListener("click", (e) => {
    const b = e.target.closest("[data-range]");
    if (!b) return;
    range = b.dataset.range;
    LoadInsights();
  });
  $("#ins-csv").addEventListener("click", () => {
    if (!last) return;
    const url = URL.createObjectURL(new Blob([InsightsCSV(last)], { type: "text/csv" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = `insights-${range}.csv`;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  });
}
