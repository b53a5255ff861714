// Page helpers: element look-ups, the line icons, and the small pieces of HTML
// that several views write (chips, form rows, key/value rows).
import { Esc } from "./format.js";

export const $ = (sel, root) => (root || document).querySelector(sel);
export const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

// Line icons on a 24 × 24 grid, drawn with strokes only.
const ICON_PATHS = {
  leaf: '<path d="M5 20c-.6-8.4 4.6-14.6 15-15.5.4 10.2-5.8 15.9-14 15.3"/><path d="M5 20c2.7-4.4 6.2-7.9 10.4-10.4"/>',
  flame:
    '<path d="M12 2.5c.8 3 4.6 5.3 5.6 9.1 1 4.3-1.8 9.9-5.6 9.9s-6.8-3.7-6-8c.5-2.4 1.9-3.7 2.9-4.8-.1 2.2.6 3.7 1.9 4.4-.6-3.8.3-7.2 1.2-10.6z"/>',
  clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3.2 2"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>',
  monitor: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5M12 7.6v.1"/>',
  pencil: '<path d="M4 20l1-4L16 5l3 3L8 19z"/><path d="M14 7l3 3"/>',
  power: '<path d="M12 3v8"/><path d="M6.34 7.34a8 8 0 1 0 11.32 0"/>',
  hold: '<path d="M7 3h10M7 21h10"/><path d="M8 3v2.5c0 2.8 4 4.2 4 6.5s-4 3.7-4 6.5V21M16 3v2.5c0 2.8-4 4.2-4 6.5s4 3.7 4 6.5V21"/>',
  lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>',
  cal: '<rect x="3" y="5" width="18" height="16" rx="2"/><path d="M3 10h18M8 3v4M16 3v4"/>',
  home: '<path d="M3 11l9-7 9 7"/><path d="M5 9.5V20h14V9.5"/><path d="M10 20v-6h4v6"/>',
  left: '<path d="M15 5l-7 7 7 7"/>',
  right: '<path d="M9 5l7 7-7 7"/>',
  chip: '<rect x="6" y="6" width="12" height="12" rx="2"/><path d="M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4"/>',
  thermo: '<path d="M14 14.8V4a2 2 0 0 0-4 0v10.8a4 4 0 1 0 4 0z"/>',
  memory:
    '<rect x="3" y="7" width="18" height="10" rx="1.5"/><path d="M7 17v3M12 17v3M17 17v3M7 10v4M11 10v4M15 10v4"/>',
  battery: '<rect x="2" y="7" width="17" height="10" rx="2"/><path d="M22 11v2M6 10.5v3"/>',
  offline:
    '<path d="M2 2l20 20"/><path d="M8.5 16.4a5 5 0 0 1 7 0"/><path d="M5 12.9a10 10 0 0 1 5.2-2.8"/><path d="M12 20h.01"/>',
  disk: '<ellipse cx="12" cy="6" rx="8" ry="3"/><path d="M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6"/><path d="M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3"/>',
};
export const ICON = Object.fromEntries(
  Object.entries(ICON_PATHS).map(([name, paths]) => [
    name,
    '<svg class="ic" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
      'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
      paths +
      "</svg>",
  ])
);

export function Chip(text, cls, icon) {
  return `<span class="chip${cls ? " " + cls : ""}">${icon ? ICON[icon] : ""}${Esc(text)}</span>`;
}

// A labelled row; the label names the first field of `body` that has an id.
export function FieldRow(label, body) {
  const field = /<(?:input|select|textarea)\b[^>]*?\sid="([^"]+)"/.exec(body);
  const target = field ? ` for="${field[1]}"` : "";
  return `<div class="field"><label${target}>${Esc(label)}</label><div class="fieldbody">${body}</div></div>`;
}

// `name` is the field's accessible name where no label of its own points at it.
export function NumberInput(id, value, min, max, step, name) {
  const label = name ? ` aria-label="${Esc(name)}"` : "";
  return `<input type="number" id="${id}" min="${min}" max="${max}" step="${step}" value="${Esc(value)}"${label}>`;
}

// An input and its unit, kept on one line when the row wraps.
export const Pair = (input, unit) =>
  `<span class="pair">${input}<span class="unit">${Esc(unit)}</span></span>`;

// Rows of a key/value table; the values are HTML already.
export const KvRows = (rows) =>
  rows.map(([k, v]) => "<tr><th>" + Esc(k) + "</th><td>" + v + "</td></tr>").join("");

export function ConfirmThen(question, step) {
  if (window.confirm(question)) step();
}

// Marks `picked` as the chosen tab of `tabs` (role=tab elements). Only the chosen
// one is in the Tab order; the arrow keys reach the others (WireTabKeys).
export function PickTab(tabs, picked) {
  for (const t of tabs) {
    const on = t === picked;
    t.setAttribute("aria-selected", on ? "true" : "false");
    t.tabIndex = on || !picked ? 0 : -1;
  }
}

// The arrow keys, Home and End move along the tabs of `list` and choose the one
// they land on (as a click does).
export function WireTabKeys(list) {
  list.addEventListener("keydown", (e) => {
    // Tabs the layout leaves out (on a phone, those under "More") are skipped.
    const tabs = $$('[role="tab"]', list).filter((t) => !t.hidden && t.getClientRects().length);
    const i = tabs.indexOf(e.target);
    const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: tabs.length - 1 }[e.key];
    if (i < 0 || to === undefined) return;
    e.preventDefault();
    const t = tabs[(to + tabs.length) % tabs.length];
    t.focus();
    t.click();
  });
}
