// Redrawing a view in place. The view's new markup is parsed aside and laid over
// the live tree, changing only the text, attributes and values that differ, so
// that a refresh never takes away what the user is working in: a focused field
// keeps its value and caret, an open drop-down or <details> stays open, a button
// keeps the keyboard's focus. Children are matched by data-key or id, the others
// by tag in order.
//
// A field's value is the user's once edited. The value the markup gives it (the
// hub's) is kept in data-drawn; the field follows new markup only while it holds
// that value and has no focus, and data-edited marks it while it holds another
// (numbers compared as numbers: "22" is not an edit of "22.0").
//
// data-keep marks an element whose contents another module draws: it is written
// once and then left alone.

const FIELDS = new Set(["INPUT", "SELECT", "TEXTAREA"]);
// Attributes that hold what the user did, not what the markup says.
const USER_ATTRS = {
  DETAILS: ["open"],
  DIALOG: ["open"],
  INPUT: ["value", "data-drawn", "data-edited"],
  SELECT: ["data-drawn", "data-edited"],
  TEXTAREA: ["data-drawn", "data-edited"],
};

const keyOf = (n) => (n.nodeType === 1 ? n.getAttribute("data-key") || n.id || null : null);
const sameKind = (a, b) => a.nodeType === b.nodeType && a.nodeName === b.nodeName && !keyOf(a);

function sameValue(el, a, b) {
  if (el.type === "number" && a.trim() !== "" && b.trim() !== "") {
    const x = Number(a);
    const y = Number(b);
    if (Number.isFinite(x) && Number.isFinite(y)) return x === y;
  }
  return a === b;
}

// Sets or clears the field's edited mark from what it holds now.
export function MarkEdited(el) {
  if (!FIELDS.has(el.tagName) || el.dataset.drawn === undefined) return;
  el.toggleAttribute("data-edited", !sameValue(el, el.value, el.dataset.drawn));
}

// Takes `value` as the one the field was drawn with, and shows it.
export function SetDrawn(el, value) {
  el.value = el.dataset.drawn = value;
  MarkEdited(el);
}

// The value the markup gives a field.
function markupValue(f) {
  if (f.tagName === "TEXTAREA") return f.textContent;
  if (f.tagName !== "SELECT") return f.getAttribute("value") || "";
  const o = f.querySelector("option[selected]") || f.querySelector("option");
  return o ? (o.getAttribute("value") ?? o.textContent) : "";
}

function syncAttributes(live, fresh) {
  const keep = USER_ATTRS[live.tagName] || [];
  for (const a of Array.from(live.attributes))
    if (!fresh.hasAttribute(a.name) && !keep.includes(a.name)) live.removeAttribute(a.name);
  for (const a of Array.from(fresh.attributes))
    if (!keep.includes(a.name) && live.getAttribute(a.name) !== a.value) live.setAttribute(a.name, a.value);
}

function patchField(el, f) {
  // A focused field (an open drop-down or date picker among them) is not touched.
  if (el === document.activeElement) return;
  const mine = el.value;
  const edited = el.dataset.drawn !== undefined && !sameValue(el, mine, el.dataset.drawn);
  syncAttributes(el, f);
  if (el.tagName === "SELECT") patchChildren(el, f);
  const hub = markupValue(f);
  el.dataset.drawn = hub;
  const options = el.tagName === "SELECT" ? Array.from(el.options, (o) => o.value) : null;
  const want = edited && (!options || options.includes(mine)) ? mine : hub;
  if (el.value !== want) el.value = want;
  MarkEdited(el);
}

function patchNode(live, fresh) {
  if (live.nodeType !== 1) {
    if (live.nodeValue !== fresh.nodeValue) live.nodeValue = fresh.nodeValue;
    return;
  }
  if (live.hasAttribute("data-keep")) return;
  if (FIELDS.has(live.tagName)) return patchField(live, fresh);
  syncAttributes(live, fresh);
  patchChildren(live, fresh);
}

function patchChildren(live, fresh) {
  const keyed = new Map();
  const loose = [];
  for (const c of live.childNodes) {
    const k = keyOf(c);
    if (k) keyed.set(k, c);
    else loose.push(c);
  }
  let next = 0; // the first loose node not yet matched
  const pairs = Array.from(fresh.childNodes, (f) => {
    const k = keyOf(f);
    let m = k ? keyed.get(k) : null;
    if (m && m.nodeName !== f.nodeName) m = null;
    if (m) keyed.delete(k);
    if (!k) {
      const i = loose.findIndex((c, j) => j >= next && sameKind(c, f));
      if (i >= 0) [m, next] = [loose[i], i + 1];
    }
    return [m, f];
  });
  const used = new Set(pairs.map(([m]) => m));
  for (const c of Array.from(live.childNodes)) if (!used.has(c)) c.remove();
  let prev = null;
  for (const [m, f] of pairs) {
    const node = m || document.importNode(f, true);
    if (m) patchNode(m, f);
    else drawn(node);
    const want = prev ? prev.nextSibling : live.firstChild;
    if (node !== want) live.insertBefore(node, want);
    prev = node;
  }
}

// Notes the value every field under `root` is drawn with.
function drawn(root) {
  if (root.nodeType !== 1) return;
  const fields = FIELDS.has(root.tagName) ? [root] : root.querySelectorAll("input, select, textarea");
  for (const el of fields) {
    el.dataset.drawn = el.value;
    el.removeAttribute("data-edited");
  }
}

// Shows `html` in `box`: drawn afresh when `fresh` or when the box is empty,
// otherwise laid over what is there.
export function Patch(box, html, fresh) {
  if (fresh || !box.firstChild) {
    box.innerHTML = html;
    drawn(box);
    return;
  }
  const tpl = document.createElement("template");
  tpl.innerHTML = html;
  patchChildren(box, tpl.content);
}

// Keeps the edited marks of the fields in `box` current while the user types.
export function WatchEdits(box) {
  for (const type of ["input", "change"]) box.addEventListener(type, (e) => MarkEdited(e.target));
}
