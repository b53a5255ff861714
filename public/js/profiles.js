// The Profiles tab: the schedules stored on the hub, applied to zones, renamed,
// deleted, and new ones stored.
import { $, Chip, ConfirmThen, FieldRow, ICON } from "./dom.js";
import { Esc } from "./format.js";
import { DayLabel, ReadEditor, ScheduleEditor, WireEditor } from "./schededitor.js";
import { PickZones } from "./pickzones.js";
import { Action, Devices, Fire, StoredProfiles } from "./state.js";
import { BuildStrip, SyncStrip } from "./strips.js";
import { Toast } from "./toast.js";
import { Place } from "./daystrip.js";
import { DrawWeek, ScheduleStrips, WireWeek } from "./weekstrips.js";

let selectedProfile = null;
let newProfileBuilt = false;

export function RenderProfiles() {
  const list = StoredProfiles();
  const names = list.map((p) => p.name);
  if (!selectedProfile || !names.includes(selectedProfile)) selectedProfile = names.length ? names[0] : null;
  BuildStrip($("#profstrip"), names, (n) => {
    selectedProfile = n;
    RenderProfiles();
  });
  SyncStrip($("#profstrip"), selectedProfile);
  const box = $("#profiles");
  const p = list.find((x) => x.name === selectedProfile);
  if (!p) box.innerHTML = '<div class="panel">No stored profiles on the hub.</div>';
  else {
    const users = Devices().filter((d) => Number(d.ACTIVE_PROFILE) === Number(p.PROFILE_ID));
    box.innerHTML =
      `<div class="panel profcard" data-pid="${Esc(p.PROFILE_ID)}">` +
      `<h3>${ICON.cal}${Esc(p.name)} <span class="muted">#${Esc(p.PROFILE_ID)}</span></h3>` +
      FieldRow(
        "Used by",
        users.length ? users.map((d) => Chip(d.ZONE_NAME, "warn", "home")).join(" ") : Chip("No zones")
      ) +
      `<div class="weekstrips">${ScheduleStrips(p.info || {}, DayLabel)}</div>` +
      // Focusable so that a keyboard can scroll a table wider than the screen.
      `<div class="schedwrap" tabindex="0" role="region" aria-label="${Esc(p.name)} schedule">` +
      `${ScheduleEditor("prof", p.info || {}, true)}</div>` +
      '<div class="btnrow"><button class="primary" data-pact="apply">Apply to zones…</button><button data-pact="rename">Rename</button>' +
      '<button class="danger" data-pact="delete">Delete</button></div></div>';
    Place(box);
  }
  if (!newProfileBuilt) {
    newProfileBuilt = true;
    $("#newprofeditor").innerHTML =
      '<div class="weekstrips" id="newprof-strips"></div>' + ScheduleEditor("newprof", {}, false);
    DrawWeek("newprof");
  }
}

function onProfilesClick(e) {
  const b = e.target.closest("[data-pact]");
  if (!b) return;
  const p = StoredProfiles().find((x) => x.name === selectedProfile);
  if (!p) return;
  switch (b.dataset.pact) {
    case "apply":
      return Fire(applyProfile(p));
    case "rename": {
      const to = window.prompt("New name for profile", p.name);
      if (!to || to === p.name) return;
      // Chosen before the action, so that the reload after it shows the new name;
      // a failed rename goes back to the profile as it was.
      selectedProfile = to;
      return Fire(
        Action("renameProfile", { from: p.name, to }, "Profile renamed").catch((err) => {
          if (selectedProfile === to) selectedProfile = p.name;
          throw err;
        })
      );
    }
    case "delete":
      return ConfirmThen(
        'Delete stored profile "' + p.name + '"? Zones using it will keep their last-transferred schedule.',
        () => Fire(Action("deleteProfile", { name: p.name }, "Profile deleted"))
      );
  }
}

async function applyProfile(p) {
  const zones = await PickZones({
    title: 'Apply "' + p.name + '" to which zones?',
    names: Devices().map((d) => d.ZONE_NAME),
    confirm: "Apply",
    returnTo: '[data-pact="apply"]',
  });
  if (!zones) return;
  await Action(
    "runProfile",
    { profileId: Number(p.PROFILE_ID), zones },
    "Profile applied to " + zones.length + " zone(s)"
  );
}

function storeProfile() {
  const name = $("#newprofname").value.trim();
  if (!name) return Toast("Give the profile a name", true);
  const info = ReadEditor("newprof", null);
  if (!info) return;
  Fire(Action("storeProfile", { name, info }, 'Profile "' + name + '" stored'));
}

export function WireProfiles() {
  $("#profiles").addEventListener("click", onProfilesClick);
  $("#storeprof").addEventListener("click", storeProfile);
  WireEditor($("#newprofeditor"), "newprof");
  WireWeek($("#newprofeditor"), "newprof");
}
