// A number field checked against the limits the page drew it with (its min, max and
// step) before anything is sent. A bad one is marked (aria-invalid) and what is
// wrong is said under it; a good one loses its mark.
import { Toast } from "./toast.js";

const NOT_SENT = " — nothing was sent.";

// What is wrong with the field's value, or "" when nothing is.
function problem(input, what, unit) {
  const s = input.value.trim();
  if (s === "") return input.validity.badInput ? `The ${what} is not a number` : `The ${what} is missing`;
  const v = Number(s);
  if (!Number.isFinite(v)) return `The ${what} is not a number`;
  const min = Number(input.min);
  const max = Number(input.max);
  const step = Number(input.step);
  if (input.max !== "" && v > max) return `${s}${unit} is above the highest ${what}, ${max}${unit}`;
  if (input.min !== "" && v < min) return `${s}${unit} is below the lowest ${what}, ${min}${unit}`;
  if (step > 0) {
    const q = (v - (Number.isFinite(min) ? min : 0)) / step;
    if (Math.abs(q - Math.round(q)) > 1e-9) return `${s}${unit} is not in steps of ${step}${unit}`;
  }
  return "";
}

function mark(input, text) {
  const id = input.id + "-problem";
  let note = document.getElementById(id);
  if (!text) {
    input.removeAttribute("aria-invalid");
    input.removeAttribute("aria-describedby");
    if (note) note.remove();
    return;
  }
  if (!note) {
    note = document.createElement("p");
    note.id = id;
    note.className = "fieldproblem";
    (input.closest(".pair") || input).after(note);
  }
  note.textContent = text + ".";
  input.setAttribute("aria-invalid", "true");
  input.setAttribute("aria-describedby", id);
}

// The numbers of the fields, in order, when every one is good; else null, with each
// bad field marked and the first problem toasted. fields: [input, what, unit].
export function CheckedNumbers(fields) {
  let first = "";
  const values = fields.map(([input, what, unit = ""]) => {
    const text = problem(input, what, unit);
    mark(input, text);
    if (text && !first) first = text;
    return Number(input.value);
  });
  if (!first) return values;
  Toast(first + NOT_SENT, true);
  return null;
}

// Refuses fields whose values are each good but together are not: all are marked,
// the first says why, and the reason is toasted.
export function RefuseFields(inputs, text) {
  mark(inputs[0], text);
  for (const input of inputs.slice(1)) {
    input.setAttribute("aria-invalid", "true");
    input.setAttribute("aria-describedby", inputs[0].id + "-problem");
  }
  Toast(text + NOT_SENT, true);
}
