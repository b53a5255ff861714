// What went wrong, in the household's words. The dashboard's and the hub's own
// text stays one tap away (the toast's Details); these words only say what it means
// for the house.

// A value the dashboard refused: "temp 50 out of range 5..35", "hours must be a number".
const RANGE = /(\w+) (-?[\d.]+) out of range (-?[\d.]+)\.\.(-?[\d.]+)/;
const NOT_NUMBER = /(\w+) must be a number/;
// The hub could not be reached at all: nothing was sent to it.
const UNREACHABLE = /dial tcp|connect|refused|no hub found|hub unreachable|hub client stopped|lookup/i;
// The hub was reached but its answer never came: a change may have been made.
const NO_ANSWER = /no reply|EOF|timeout|timed out|deadline|\bread\b|reset/i;

const LABELS = { temp: "target temperature" };
const label = (name) => LABELS[name] || name;
const isTemp = (name) => /temp/i.test(name);

// Why an action failed, and what it did to the house.
export function PlainAction(e) {
  if (e.status === undefined) return "Can't reach the dashboard — nothing was changed.";
  const range = RANGE.exec(e.message);
  if (range) {
    const [, name, v, lo, hi] = range;
    const unit = isTemp(name) ? "°" : "";
    const what = isTemp(name) ? "target" : label(name);
    return Number(v) > Number(hi)
      ? `${v}${unit} is above the highest ${what}, ${hi}${unit}.`
      : `${v}${unit} is below the lowest ${what}, ${lo}${unit}.`;
  }
  const nan = NOT_NUMBER.exec(e.message);
  if (nan) return `The ${label(nan[1])} must be a number — nothing was changed.`;
  if (UNREACHABLE.test(e.message)) return "Can't reach the heating hub — nothing was changed.";
  if (NO_ANSWER.test(e.message)) return "The heating hub did not answer — the change may not have been made.";
  return "The change did not go through.";
}

// Why the hub's status could not be had.
export function PlainStatus(e) {
  if (e.status === undefined) return "Can't reach the dashboard.";
  if (NO_ANSWER.test(e.message) && !UNREACHABLE.test(e.message)) return "The heating hub is not answering.";
  return "Can't reach the heating hub.";
}
