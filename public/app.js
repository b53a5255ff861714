// Brasolo: the plain page served until the full interface is built in. It shows
// what /api/config reports, or says that the answer is not available.
"use strict";

(function () {
  const about = document.getElementById("about");

  async function load() {
    try {
      const res = await fetch("/api/config", { cache: "no-store" });
      if (!res.ok) throw new Error("HTTP " + res.status);
      const cfg = await res.json();
      const parts = [];
      if (cfg.version) parts.push("Version " + cfg.version + ".");
      if (cfg.hubHost) parts.push("Hub at " + cfg.hubHost + (cfg.hubPort ? ":" + cfg.hubPort : "") + ".");
      about.textContent = parts.length ? parts.join(" ") : "No details reported.";
    } catch (err) {
      about.textContent = "Details are not available (" + err.message + ").";
    }
  }

  load();
})();
