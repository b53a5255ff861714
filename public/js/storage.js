// The storage warning of the Host and History tabs: shown for as long as a file of
// the data folder cannot be written, so that history or settings held in memory
// only never go unnoticed. Both /api/host and /api/hub carry the state.
import { Bytes, Esc, FmtWhen, List, Plural, Present } from "./format.js";

// What each file's failure means for the user.
function consequence(f) {
  if (f.file === "history.jsonl" && f.memoryOnly)
    return "The history of this run is held in memory only; the file is left alone until the next start.";
  if (f.file === "history.jsonl")
    return Present(f.unsaved) && Number(f.unsaved) > 0
      ? Plural(Number(f.unsaved), "snapshot") +
          " held in memory only; they are written as soon as it works again."
      : "The history is held in memory only.";
  if (f.file === "config.json") return "The settings in use are not saved.";
  if (f.file === "temps.db")
    return "Temperatures are not being recorded; recording starts again by itself at the first poll that can write.";
  return "";
}

function faultRow(f) {
  const since = Number(f.since) > 0 ? " since " + FmtWhen(Number(f.since)) : "";
  return (
    `<li><b class="mono">${Esc(f.file)}</b>${Esc(since)}: <span class="mono">${Esc(f.error)}</span>. ` +
    `${Esc(consequence(f))}</li>`
  );
}

// Fills `box` with the warning for the state `storage` ({data, free, ok, faults})
// and shows it; hides it when all is well or the state is unknown.
export function ShowStorage(box, storage) {
  const faults = storage ? List(storage.faults) : [];
  if (!box) return;
  if (!faults.length) {
    box.hidden = true;
    box.innerHTML = "";
    return;
  }
  const free = Present(storage.free) ? Bytes(storage.free) + " free" : "free space unknown";
  box.innerHTML =
    `<h3>Brasolo cannot write to its data folder</h3>` +
    `<p><span class="mono">${Esc(storage.data)}</span> (${Esc(free)})</p>` +
    `<ul>${faults.map(faultRow).join("")}</ul>`;
  box.hidden = false;
}
