// The Host tab: the machine the dashboard runs on, refreshed every two seconds
// while the tab is showing.
import { Get } from "./api.js";
import { $, ICON, KvRows } from "./dom.js";
import { Bytes, Clamp, Esc, Plural, Present, TimeOfDay } from "./format.js";
import { Poller } from "./poll.js";
import { ShowStorage } from "./storage.js";
import { CurrentTab } from "./tabs.js";

const HOST_MS = 2000;

const hostIcon = (name) => ICON[name].replace('class="ic"', 'class="ic gicon"');

function since(t) {
  if (!Present(t) || Number(t) === 0) return "—";
  const at = typeof t === "number" ? t : Date.parse(t); // the report's times are Unix ms
  const secs = Math.max(0, Math.round((Date.now() - at) / 1000));
  const days = Math.floor(secs / 86400);
  const hours = Math.floor((secs % 86400) / 3600);
  const mins = Math.floor((secs % 3600) / 60);
  if (days) return Plural(days, "day") + ", " + hours + " h";
  if (hours) return hours + " h " + mins + " min";
  return mins + " min";
}

const gaugeLevel = (pct) => (pct >= 90 ? "bad" : pct >= 75 ? "warn" : "ok");

function gauge(icon, label, pct, fig, small, figCls) {
  const width = Math.round(Clamp(pct, 0, 100));
  const bar =
    Present(pct) && Number.isFinite(pct)
      ? `<div class="gbar ${gaugeLevel(pct)}"><span data-width="${width}"></span></div>`
      : "";
  return (
    `<div class="gauge panel">${hostIcon(icon)}<div class="glabel">${Esc(label)}</div>` +
    `<div class="gfig${figCls ? " " + figCls : ""}">${fig}</div>` +
    bar +
    (small ? `<div class="gsmall muted">${small}</div>` : "") +
    "</div>"
  );
}

// A gauge of how much of `total` bytes is in use, `left` being what remains.
function usedGauge(icon, label, total, left, leftWord) {
  const used = Present(total) && Present(left) ? total - left : undefined;
  return gauge(
    icon,
    label,
    used === undefined ? undefined : (used / total) * 100,
    Esc(Bytes(used)),
    "used of " + Esc(Bytes(total)) + " · <b>" + Esc(Bytes(left)) + " " + leftWord + "</b>"
  );
}

function hostGauges(machine, live, app) {
  const cores = Number(machine.cores);
  const out = [];
  const cpu = Present(live.cpuPercent) ? Number(live.cpuPercent) : undefined;
  out.push(
    gauge(
      "chip",
      "Processor",
      cpu,
      cpu === undefined ? "…" : Math.round(cpu) + "<small>%</small>",
      Present(machine.cores) ? Esc(Plural(cores, "core")) : ""
    )
  );
  if (Present(live.temperatureCelsius)) {
    const t = Number(live.temperatureCelsius);
    const [word, cls] =
      t >= 80 ? ["Hot: it will slow itself down", "bad"] : t >= 70 ? ["Warm", "warn"] : ["Fine", ""];
    out.push(
      gauge("thermo", "Processor temperature", undefined, t.toFixed(1) + "<small>°C</small>", Esc(word), cls)
    );
  }
  out.push(usedGauge("memory", "Memory", live.memoryTotal, live.memoryAvailable, "spare"));
  out.push(usedGauge("disk", "Disk space", live.diskTotal, live.diskFree, "free"));
  const appCpu = Present(app.cpuPercent) ? Number(app.cpuPercent) : undefined;
  out.push(
    gauge(
      "flame",
      "Brasolo itself",
      appCpu,
      Esc(Bytes(app.memory)),
      "memory · " + (appCpu === undefined ? "…" : appCpu.toFixed(1) + "% processor")
    )
  );
  return out.join("");
}

function renderHost(r) {
  const machine = r.machine || {};
  const live = r.live || {};
  const app = r.app || {};
  const network = r.network || {};
  $("#host-title").textContent = machine.name || "Host";
  $("#host-sub").textContent = (machine.model || machine.name || "") + " · " + (machine.os || "");
  const gauges = $("#host-gauges");
  gauges.innerHTML = hostGauges(machine, live, app);
  // Widths set here rather than in the markup: the page allows no inline style.
  for (const bar of gauges.querySelectorAll(".gbar > span")) bar.style.width = bar.dataset.width + "%";
  ShowStorage($("#host-storage"), r.storage);

  const rows = (list) =>
    KvRows(list.filter(([, v]) => Present(v)).map(([k, v, raw]) => [k, raw ? v : Esc(v)]));
  const cores = Present(machine.cores) ? Plural(Number(machine.cores), "core") : "";
  const proc = Present(machine.cores)
    ? (machine.processor ? machine.processor + ", " : "") +
      cores +
      (machine.architecture ? " (" + machine.architecture + ")" : "")
    : "";
  $("#host-machine").innerHTML = rows([
    ["Name", machine.name],
    ["Model", machine.model],
    ["Operating system", machine.os],
    ["Kernel", machine.kernel],
    ["Processor", proc],
    ["Up for", Present(machine.upSince) ? since(machine.upSince) : ""],
    ["Time here", Present(machine.now) ? new Date(machine.now).toLocaleString() : ""],
    ["Time zone", machine.timeZone],
  ]);
  const urls = Array.isArray(network.urls) ? network.urls : [];
  let net = urls.length
    ? KvRows([
        ["Open Brasolo at", urls.map((u) => '<a href="' + Esc(u) + '">' + Esc(u) + "</a>").join("<br>")],
      ])
    : "";
  for (const i of Array.isArray(network.interfaces) ? network.interfaces : []) {
    const addresses = (i.addresses || []).map(Esc).join("<br>");
    net += `<tr><th>${Esc(i.kind)} <span class="muted">${Esc(i.name)}</span></th><td>${addresses}</td></tr>`;
  }
  $("#host-network").innerHTML = net;
  $("#host-app").innerHTML = rows([
    ["Version", app.version],
    ["Running on", app.runtime],
    ["Running for", Present(app.started) ? since(app.started) : ""],
    ["Hub", app.hubHost ? '<span class="mono">' + Esc(app.hubHost) + "</span>" : "searching…", true],
    [
      "Data",
      Present(app.data)
        ? `<span class="mono">${Esc(app.data)}</span> <span class="muted">(${Esc(Bytes(app.dataSize))})</span>`
        : "",
      true,
    ],
    ...httpsRows(r.https),
  ]);
}

// HTTPS, when served: its port, and the certificate by which the household
// recognises the dashboard when a browser asks about it.
function httpsRows(https) {
  if (!https) return [];
  const made = https.selfMade ? " (made by Brasolo)" : "";
  return [
    ["HTTPS", "port " + https.port + made],
    ["Certificate SHA-256", '<span class="mono fingerprint">' + Esc(https.fingerprint) + "</span>", true],
    ["Certificate expires", Present(https.expires) ? new Date(https.expires).toLocaleDateString() : ""],
  ];
}

async function loadHost() {
  try {
    renderHost(await Get("/api/host"));
    $("#host-live").textContent = "· updated " + TimeOfDay(new Date());
  } catch (e) {
    $("#host-gauges").innerHTML = '<p class="muted">' + Esc(e.message) + "</p>";
  }
}

const hostPoll = Poller(loadHost, { everyMs: HOST_MS, wanted: () => CurrentTab() === "host" });

// Draws the report now and keeps it fresh while the tab shows.
export const ShowHost = () => hostPoll.Refresh();
