// What the page does before the rest of its code has come: index.html runs this
// module on its own, and holds the first drawing of the page until it has run.
//
// The first status is asked for at once; state.js takes the answer for its first
// load.
export const FirstStatus = fetch("/api/status?force=1", { cache: "no-store" });
// Whoever takes it sees a failure; none is reported before then.
FirstStatus.catch(() => {});

// The fonts start off (index.html). Once turned on, this browser has been sent them
// (their addresses change with every build, so they stay in its cache): from then
// on they are turned on here, before the page is first drawn.
const FONTS_KEY = "brasolo-fonts";

export function TurnOnFonts() {
  document.getElementById("fonts").media = "all";
  try {
    localStorage.setItem(FONTS_KEY, "1");
  } catch {
    // no storage (a private window): the next visit turns them on late again
  }
}

try {
  if (localStorage.getItem(FONTS_KEY)) TurnOnFonts();
} catch {
  // no storage: as on a first visit
}
