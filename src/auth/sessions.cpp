/*
 * Keeps a map from token digest to expiry and rewrites the whole JSON file when it changes. Start
 * and Check prune before they touch the map, so expired sessions and those of another password are
 * never found. The public methods take mu_, while prune and save rely on the caller holding it.
 * The token itself leaves only as Start's result.
 */
#include "auth/sessions.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>

#include "common/json.hpp"
#include "common/log.hpp"
#include "config/config.hpp"

namespace auth {

namespace {

// 30 days are 2,592,000,000 ms, too many for a signed 32-bit integer.
constexpr std::int64_t kLifeMs = std::chrono::duration_cast<std::chrono::milliseconds>(SessionLife).count();
constexpr std::int64_t kRenewEveryMs = 24 * 3600 * 1000;
constexpr std::size_t kTokenBytes = 32;

std::string hex(const unsigned char* bytes, std::size_t n) {
  // sodium_bin2hex also writes a NUL, so 32 bytes need 65 characters; pop_back then leaves 64.
  std::string out(2 * n + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

// What the file keeps of a token.
std::string digestOf(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return hex(digest, sizeof digest);
}

}  // namespace

Sessions::Sessions(std::string path) : path_(std::move(path)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  std::ifstream in(path_);
  if (!in) return;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto doc = jsonc::Parse(text);
  if (!doc || !doc->is_object()) return;
  // Without this field stamp_ stays empty, and the first prune under a real stamp drops the loaded
  // sessions.
  if (auto* stamp = jsonc::Field(*doc, "password"); stamp && stamp->is_string()) stamp_ = *stamp;
  const jsonc::Json* list = jsonc::Field(*doc, "sessions");
  if (!list || !list->is_array()) return;
  // An entry with a missing or mistyped field is skipped and the others still load; expired ones
  // stay until the first prune.
  for (const auto& s : *list) {
    const jsonc::Json* digest = jsonc::Field(s, "digest");
    const jsonc::Json* expires = jsonc::Field(s, "expires");
    if (digest && digest->is_string() && expires && expires->is_number_integer())
      until_[digest->get<std::string>()] = expires->get<std::int64_t>();
  }
}

common::Result<std::string> Sessions::Start(const std::string& passwordStamp, std::int64_t nowMs) {
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  std::string token = hex(bytes, sizeof bytes);
  std::lock_guard lk(mu_);
  // Also sets stamp_, so the new session is saved under the right password.
  prune(passwordStamp, nowMs);
  until_[digestOf(token)] = nowMs + kLifeMs;
  if (auto err = save()) {
    // A session that could not be stored is taken back, so no token is handed out that a restart
    // would forget.
    until_.erase(digestOf(token));
    return err;
  }
  return token;
}

Sessions::Use Sessions::Check(std::string_view token, const std::string& passwordStamp, std::int64_t nowMs) {
  if (token.size() != 2 * kTokenBytes) return Use::None;
  const std::string digest = digestOf(token);
  std::lock_guard lk(mu_);
  prune(passwordStamp, nowMs);
  auto it = until_.find(digest);
  if (it == until_.end()) return Use::None;
  // With 29.5 days left the session is just valid; once 29 days or less remain, a day after the
  // last renewal, it gets the full 30 again.
  if (it->second - nowMs > kLifeMs - kRenewEveryMs) return Use::Valid;
  it->second = nowMs + kLifeMs;
  // A failed write costs only the renewal's permanence: the session holds in memory.
  save();
  return Use::Renewed;
}

void Sessions::End(std::string_view token) {
  std::lock_guard lk(mu_);
  if (until_.erase(digestOf(token)) > 0) save();
}

void Sessions::prune(const std::string& passwordStamp, std::int64_t nowMs) {
  bool changed = false;
  if (stamp_ != passwordStamp) {
    // With no sessions to drop, a new stamp alone causes no write; it reaches the file with the
    // next save.
    changed = !until_.empty();
    until_.clear();
    stamp_ = passwordStamp;
  }
  for (auto it = until_.begin(); it != until_.end();) {
    // A session ends at the very millisecond of its expiry.
    if (it->second <= nowMs) {
      it = until_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) save();
}

common::Error Sessions::save() {
  jsonc::Json list = jsonc::Json::array();
  for (const auto& [digest, expires] : until_) {
    jsonc::Json s = jsonc::Json::object();
    s["digest"] = digest;
    s["expires"] = expires;
    list.push_back(std::move(s));
  }
  jsonc::Json doc = jsonc::Json::object();
  doc["password"] = stamp_;
  doc["sessions"] = std::move(list);
  return config::WritePrivateFile(path_, jsonc::Write(doc) + "\n");
}

}  // namespace auth
