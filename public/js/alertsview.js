// The alerts' view: every alert kept (when, what, open or resolved, acknowledge),
// and their settings: each rule's switch and thresholds, reminders, quiet hours,
// and the targets pushes go to, each with its last delivery and a test button.
import { Acknowledge, AlertRow, Alerts, OnAlerts } from "./alerts.js";
import { Api, Get } from "./api.js";
import { $, $$ } from "./dom.js";
import { Esc, FmtWhen, List } from "./format.js";
import { Toast } from "./toast.js";
import { Fahrenheit, UnitLabel } from "./unit.js";

// Each rule's words and its thresholds' words and units, in the settings' order. A
// temperature ("temp") or a difference of temperatures ("diff") is kept in °C and
// shown and taken in the hub's unit.
const RULES = [
  ["hubDown", "The hub not answering", [["minutes", "for more than", "min"]]],
  ["zoneOffline", "A thermostat offline", [["minutes", "for more than", "min"]]],
  ["lowBattery", "A thermostat's battery low", []],
  ["frost", "A room at risk of frost", [["belowC", "below", "°C", "temp"]]],
  [
    "cannotKeepUp",
    "A room that cannot keep up",
    [
      ["hours", "heating for more than", "h"],
      ["belowTargetC", "and still more than", "°C below its target", "diff"],
    ],
  ],
  ["storage", "Storage failing", []],
  ["hubClock", "The hub's clock off", [["minutes", "by more than", "min"]]],
];

let shown = null; // the last /api/alerts/settings answer

// A threshold as the form shows it, and back to what the settings keep.
function shownValue(v, kind) {
  if (!kind || !Fahrenheit() || !Number.isFinite(v)) return v;
  return Math.round((kind === "temp" ? v * 1.8 + 32 : v * 1.8) * 10) / 10;
}
function keptValue(v, kind) {
  if (!kind || !Fahrenheit()) return v;
  return Math.round(((kind === "temp" ? v - 32 : v) / 1.8) * 100) / 100;
}

function lastResult(t) {
  if (!t || !t.last) return `<span class="lastpush">Nothing sent yet</span>`;
  const l = t.last;
  return `<span class="lastpush ${l.ok ? "ok" : "bad"}">${Esc(
    (l.ok ? "Delivered " : "Failed ") + FmtWhen(l.at) + (l.ok ? "" : ": " + l.text)
  )}</span>`;
}

function targetOf(id) {
  return List(shown && shown.targets).find((t) => t.id === id);
}

function hookRow(h, i) {
  const id = "webhook:" + i;
  const saved = Boolean(targetOf(id));
  return `<li class="hookrow" data-hook="${i}">
    <label>Address <input type="url" class="hookurl" value="${Esc(h.url)}" placeholder="https://push.lan/house" /></label>
    <label>Form <select class="hookformat">
      <option value="json"${h.format === "json" ? " selected" : ""}>JSON</option>
      <option value="ntfy"${h.format === "ntfy" ? " selected" : ""}>Push server (title and tags as headers)</option>
    </select></label>
    <div class="hookactions">
      <button type="button" class="small" data-test="${id}"${saved ? "" : ' disabled title="Save first"'}>Send a test alert</button>
      <button type="button" class="small" data-remove="${i}">Remove</button>
      ${lastResult(targetOf(id))}
    </div>
  </li>`;
}

function settingsForm(s) {
  const rules = RULES.map(([name, words, params]) => {
    const r = (s.rules && s.rules[name]) || {};
    const inputs = params
      .map(
        ([p, before, unit, kind]) =>
          `<label class="ruleparam">${Esc(before)} <input type="number" min="${shownValue(0, kind)}" step="any" data-rule="${name}" data-param="${p}" value="${Esc(shownValue(r[p], kind))}" /> ${Esc(
            kind ? unit.replace("°C", UnitLabel()) : unit
          )}</label>`
      )
      .join("");
    return `<li class="rulerow"><label class="ruleon"><input type="checkbox" data-rule="${name}" data-param="on"${
      r.on ? " checked" : ""
    } /> ${Esc(words)}</label>${inputs}</li>`;
  }).join("");
  const q = s.quietHours;
  const m = s.email || {};
  return `<form id="alertsettings" class="panel alertsettings">
    <h2>Alert settings</h2>
    <fieldset><legend>Rules</legend><ul class="rules">${rules}</ul></fieldset>
    <fieldset><legend>Pushes</legend>
      <label>Remind every <input type="number" id="reminderhours" min="0" step="any" value="${Esc(
        s.reminderHours
      )}" /> hours while an alert lasts (0: never)</label>
      <div class="rulerow">
        <label class="ruleon"><input type="checkbox" id="quieton"${q ? " checked" : ""} /> Quiet hours, when pushes wait</label>
        <label class="ruleparam">from <input type="time" id="quietfrom" value="${Esc(q ? q.from : "22:00")}" /></label>
        <label class="ruleparam">to <input type="time" id="quietto" value="${Esc(q ? q.to : "07:00")}" /></label>
      </div>
    </fieldset>
    <fieldset><legend>Webhooks</legend>
      <ul id="hooks" class="hooks">${List(s.webhooks).map(hookRow).join("")}</ul>
      <button type="button" class="small" id="addhook">Add a webhook</button>
    </fieldset>
    <fieldset><legend>E-mail</legend>
      <label>Mail server <input type="text" id="mailurl" value="${Esc(m.url || "")}" placeholder="smtp://mail.lan:587" /></label>
      <label>User <input type="text" id="mailuser" value="${Esc(m.username || "")}" autocomplete="off" /></label>
      <label>Password <input type="password" id="mailpass" value="${Esc(m.password || "")}" autocomplete="new-password" /></label>
      <label>From <input type="email" id="mailfrom" value="${Esc(m.from || "")}" /></label>
      <label>To <input type="text" id="mailto" value="${Esc(List(m.to).join(", "))}" placeholder="one@home.lan, two@home.lan" /></label>
      <label class="ruleon"><input type="checkbox" id="mailinsecure"${m.insecure ? " checked" : ""} /> Accept the server's own certificate</label>
      <div class="hookactions">
        <button type="button" class="small" data-test="email"${targetOf("email") ? "" : ' disabled title="Save first"'}>Send a test alert</button>
        ${targetOf("email") ? lastResult(targetOf("email")) : ""}
      </div>
    </fieldset>
    <button type="submit" class="primary">Save the alert settings</button>
  </form>`;
}

// The settings as the form holds them.
function formSettings() {
  const rules = {};
  for (const [name] of RULES) rules[name] = {};
  const kinds = new Map(
    RULES.flatMap(([name, , params]) => params.map(([p, , , kind]) => [name + "." + p, kind]))
  );
  for (const input of $$("#alertsettings [data-rule]")) {
    const r = rules[input.dataset.rule];
    const p = input.dataset.param;
    if (p === "on") r.on = input.checked;
    else if (input.value !== "")
      r[p] = keptValue(Number(input.value), kinds.get(input.dataset.rule + "." + p));
  }
  const hooks = $$("#hooks .hookrow")
    .map((row) => ({ url: $(".hookurl", row).value.trim(), format: $(".hookformat", row).value }))
    .filter((h) => h.url);
  const mailUrl = $("#mailurl").value.trim();
  return {
    rules,
    reminderHours: Number($("#reminderhours").value || 0),
    quietHours: $("#quieton").checked ? { from: $("#quietfrom").value, to: $("#quietto").value } : null,
    webhooks: hooks,
    email: mailUrl
      ? {
          url: mailUrl,
          username: $("#mailuser").value,
          password: $("#mailpass").value,
          from: $("#mailfrom").value.trim(),
          to: $("#mailto")
            .value.split(",")
            .map((t) => t.trim())
            .filter(Boolean),
          insecure: $("#mailinsecure").checked,
        }
      : null,
  };
}

function drawList() {
  const list = Alerts();
  $("#alertlistall").innerHTML = list.length
    ? list.map((a) => AlertRow(a, true)).join("")
    : `<li class="alertnone">Nothing has been wrong lately.</li>`;
}

function drawSettings() {
  $("#alertsettingswrap").innerHTML = shown ? settingsForm(shown.settings) : "";
}

async function loadSettings() {
  try {
    shown = await Get("/api/alerts/settings");
  } catch (e) {
    $("#alertsettingswrap").textContent = "The alert settings could not be loaded: " + e.message;
    return;
  }
  drawSettings();
}

async function post(path, body) {
  return Api(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
}

export function WireAlertsView() {
  const view = $("#alertsview");
  view.innerHTML = `<div class="panel"><h2>Alerts</h2><ul id="alertlistall" class="alertlist"></ul></div>
    <div id="alertsettingswrap"></div>`;
  OnAlerts(drawList);
  view.addEventListener("click", async (e) => {
    const ack = e.target.closest("[data-ack]");
    if (ack) {
      ack.disabled = true;
      await Acknowledge(Number(ack.dataset.ack));
      return;
    }
    if (e.target.closest("#addhook")) {
      const hooks = $("#hooks");
      hooks.insertAdjacentHTML("beforeend", hookRow({ url: "", format: "json" }, hooks.children.length));
      $(".hookurl", hooks.lastElementChild).focus();
      return;
    }
    const remove = e.target.closest("[data-remove]");
    if (remove) {
      remove.closest(".hookrow").remove();
      return;
    }
    const test = e.target.closest("[data-test]");
    if (test) {
      test.disabled = true;
      try {
        await post("/api/alerts/test", { target: test.dataset.test });
        Toast("Test alert sent");
        setTimeout(loadSettings, 3000);
      } catch (err) {
        Toast("The test alert could not be sent: " + err.message, true);
      }
      test.disabled = false;
    }
  });
  view.addEventListener("submit", async (e) => {
    e.preventDefault();
    try {
      shown = await post("/api/alerts/settings", formSettings());
      drawSettings();
      Toast("Alert settings saved");
    } catch (err) {
      Toast("The alert settings were not saved: " + err.message, true);
    }
  });
}

export function FillAlertsView() {
  drawList();
  loadSettings();
}
