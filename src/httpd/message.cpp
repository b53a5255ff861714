/*
 * Keeps header fields in a plain list searched from the front, so lookups are linear and the order
 * of adding survives. It also gives services an empty default for Always and turns pulled bodies
 * into whole ones.
 */
#include "httpd/message.hpp"

#include <algorithm>

#include "common/ascii.hpp"

namespace httpd {
namespace {

bool sameName(std::string_view a, std::string_view b) { return common::EqualFoldASCII(a, b); }

}  // namespace

std::string_view Headers::Get(std::string_view name) const {
  // The view returned points into the stored value, so changing the headers can invalidate it.
  for (const auto& [n, v] : fields_)
    if (sameName(n, name)) return v;
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return sameName(f.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  auto it =
      std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return sameName(f.first, name); });
  if (it == fields_.end()) {
    Add(name, value);
    return;
  }
  it->second.assign(value);
  // Drop the later duplicates, keeping the position of the first field.
  fields_.erase(
      std::remove_if(std::next(it), fields_.end(), [&](const auto& f) { return sameName(f.first, name); }),
      fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return sameName(f.first, name); }),
      fields_.end());
}

const Headers& Service::Always() const {
  // Static, so the reference returned outlives the call.
  static const Headers none;
  return none;
}

void Response::GatherPulledBody() {
  if (!pulled_) return;
  const std::shared_ptr<Pieces> next = std::move(pulled_);
  std::string whole, piece;
  // The piece is appended before more is tested, so the last one counts too: "ab" with true, then
  // "c" with false, gives "abc".
  for (bool more = true; more; whole += piece) {
    piece.clear();
    more = (*next)(piece);
  }
  SetBody(std::move(whole));
}

}  // namespace httpd
