#pragma once
// Hub exchanges of the read endpoints, with the replies ready to embed unchanged.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

namespace hub {
class Hub;
}

namespace server {

// A hub command: an object whose one member is the command's name.
jsonc::Json hubCommand(std::string_view name, jsonc::Json arg = 0);

// Sends the command; the reply as compact JSON text (for jsonc::Raw), or the failure.
common::Result<std::string> ask(hub::Hub& h, const jsonc::Json& command);

}  // namespace server
