#include "server/ask.hpp"

#include <utility>

#include "hub/hub.hpp"

namespace server {

jsonc::Json hubCommand(std::string_view name, jsonc::Json arg) {
  jsonc::Json c = jsonc::Json::object();
  c[std::string(name)] = std::move(arg);
  return c;
}

common::Result<std::string> ask(hub::Hub& h, const jsonc::Json& command) {
  auto reply = h.Send(command);
  if (!reply) return reply.error();
  std::string why;
  auto compact = jsonc::Compact(*reply, &why);
  // Send has checked the reply already; this only guards the embedding.
  if (!compact) return common::Error("hub returned non-JSON: " + why);
  return std::move(*compact);
}

}  // namespace server
