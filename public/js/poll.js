// The one way the page asks the server for something again and again.
//
// Poller(load, {everyMs, wanted}) returns {Refresh}. Runs are chained: a run starts
// only after the one before it has ended, so there are never two of one kind in
// flight. Refresh(arg) runs `load(arg, current)` now, or right after the run under
// way; refreshes asked for meanwhile share that one follow-up run, which gets the
// first truthy arg among them (for the status: a forced load wins). It resolves
// when its run has ended. `current()` tells a run whether it is still the latest
// one asked for, so that a slow answer overtaken by a newer request is dropped.
//
// With `everyMs`, the next run follows that long after the end of the last one,
// while `wanted()` holds and the page is showing. A hidden page asks nothing; when it
// is shown again a wanted poller refreshes at once. `load` shows its own failures:
// a rejection ends that run quietly.
export function Poller(load, { everyMs = 0, wanted = () => true } = {}) {
  let timer = 0;
  let running = null; // the run under way
  let queued = null; // { arg, done, go }: the run asked for while another was under way
  let asked = 0; // refreshes asked for so far

  const stopTimer = () => {
    clearTimeout(timer);
    timer = 0;
  };
  const polling = () => everyMs > 0 && !document.hidden && wanted();

  function start(arg) {
    const ticket = asked;
    running = Promise.resolve()
      .then(() => load(arg, () => ticket === asked))
      .catch(() => {})
      .then(() => {
        running = null;
        if (queued) {
          const next = queued;
          queued = null;
          next.go();
        } else if (polling()) {
          timer = setTimeout(() => {
            timer = 0;
            if (polling()) Refresh();
          }, everyMs);
        }
      });
    return running;
  }

  function Refresh(arg) {
    asked++;
    stopTimer();
    if (!running) return start(arg);
    if (!queued) {
      const next = { arg };
      next.done = new Promise((resolve) => (next.go = () => resolve(start(next.arg))));
      queued = next;
    } else if (!queued.arg) queued.arg = arg;
    return queued.done;
  }

  document.addEventListener("visibilitychange", () => {
    if (document.hidden) stopTimer();
    else if (polling()) Refresh();
  });
  return { Refresh };
}
