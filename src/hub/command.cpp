// Hub commands: written once, with the place of a LOCK command's PIN noted as
// they are written.

#include "common/ascii.hpp"
#include "hub/hub.hpp"

namespace hub {

namespace {

bool isLockKey(std::string_view key) { return common::EqualFoldASCII(key, "LOCK"); }

}  // namespace

Command::Command(std::string_view name, const jsonc::Json& arg) : name_(name) {
  text_.push_back('{');
  jsonc::AppendString(text_, name);
  text_ += ':';
  if (!isLockKey(name)) {
    jsonc::Append(text_, arg);
  } else if (arg.is_array() && !arg.empty()) {
    // The PIN is the argument's first element.
    text_ += '[';
    pinFrom_ = text_.size();
    jsonc::Append(text_, arg[0]);
    pinTo_ = text_.size();
    for (std::size_t i = 1; i < arg.size(); ++i) {
      text_ += ',';
      jsonc::Append(text_, arg[i]);
    }
    text_ += ']';
  } else {
    // Any other shape: no digit of the argument may reach the log.
    pinFrom_ = text_.size();
    jsonc::Append(text_, arg);
    pinTo_ = text_.size();
  }
  text_ += '}';
}

common::Result<Command> Command::FromObject(const jsonc::Json& object) {
  if (!object.is_object() || object.size() != 1)
    return common::Error("command must be a single-key JSON object");
  return Command(object.begin().key(), object.begin().value());
}

std::string Command::Masked() const {
  std::string out = text_;
  for (std::size_t i = pinFrom_; i < pinTo_; ++i)
    if (out[i] >= '0' && out[i] <= '9') out[i] = '*';
  return out;
}

}  // namespace hub
