// The action dispatcher's body handling, with a hub client that has no hub yet:
// every body gets a JSON answer with a status, never a crash.
#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "httpd/message.hpp"
#include "hub/hub.hpp"
#include "server/actions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static server::ActionDeps deps{hub::New("", 4242, std::chrono::milliseconds(1)), [] {}, [] {}};
  httpd::Request r;
  r.Method = "POST";
  r.Target = r.Path = "/api/action";
  r.Header.Set("Content-Type", "application/json");
  r.Body.assign(reinterpret_cast<const char*>(data), size);
  httpd::Response w;
  server::ServeAction(deps, r, w);
  if (w.Status < 200 || w.Status > 599) __builtin_trap();
  if (!jsonc::Parse(std::string(w.Body()))) __builtin_trap();  // every answer is JSON
  return 0;
}
