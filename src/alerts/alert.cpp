/*
 * Turns alerts and pushes into the JSON and the short titles their readers get; a push's JSON is
 * its alert's JSON with the push's own members added.
 */
#include "alerts/alert.hpp"

namespace alerts {

jsonc::Json ToJson(const Alert& a) {
  jsonc::Json j = jsonc::Json::object();
  j["id"] = a.Id;
  j["kind"] = std::string(Name(a.kind));
  if (Info(a.kind).ZoneRule) j["zone"] = a.Zone;
  j["since"] = a.Since;
  j["open"] = a.Open();
  if (!a.Open()) j["until"] = a.Until;
  j["text"] = a.Text;
  j["acknowledged"] = a.Acknowledged;
  return j;
}

jsonc::Json ToJson(const Push& p) {
  jsonc::Json j = ToJson(p.alert);
  j["state"] = p.State;
  if (p.Reminder) j["reminder"] = true;
  if (p.Test) j["test"] = true;
  return j;
}

std::string Title(const Push& p) {
  // A test is titled as a test whatever its state, and a reminder only gains a suffix.
  std::string t = p.Test ? "Brasolo test alert" : p.State == "end" ? "Brasolo: resolved" : "Brasolo alert";
  if (p.Reminder) t += " (reminder)";
  return t;
}

}  // namespace alerts
