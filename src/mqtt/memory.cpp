/*
 * Turns the bridge's memory into a JSON object on disk and back; Bridge::Start loads it before the
 * worker starts, and remember saves it.
 */
#include "mqtt/memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/json.hpp"
#include "common/sys.hpp"
#include "config/files.hpp"

namespace mqtt {

namespace {
constexpr std::size_t kMaxBytes = 1 << 20;
}

common::Result<Memory> LoadMemory(const std::string& path) {
  struct stat st {};
  // Only ENOENT counts as a first start; any other stat failure goes on to Open, which reports its
  // own error.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return Memory{};
  auto f = common::Open(path, O_RDONLY | O_CLOEXEC);
  if (!f) return f.error();
  std::string text;
  if (auto err = common::ReadAll(f->Get(), text, path, kMaxBytes)) return err;
  auto j = jsonc::Parse(text);
  if (!j || !j->is_object()) return common::Error(path + ": not a JSON object");
  Memory m;
  // A missing or non-string id is no error: HubId stays empty, and Bridge::Start then saves its
  // own at once.
  if (const auto* id = jsonc::Field(*j, "hubId"); id && id->is_string()) m.HubId = id->get<std::string>();
  // Bad entries are skipped singly, keeping the rest.
  if (const auto* list = jsonc::Field(*j, "published"); list && list->is_array())
    for (const auto& t : *list)
      if (t.is_string() && !t.get_ref<const std::string&>().empty()) m.Published.insert(t.get<std::string>());
  return m;
}

common::Error SaveMemory(const std::string& path, const Memory& m) {
  jsonc::Json j = jsonc::Json::object();
  j["hubId"] = m.HubId;
  j["published"] = jsonc::Json::array();
  for (const auto& t : m.Published) j["published"].push_back(t);
  return config::replaceFile(path, jsonc::Write(j) + "\n", common::DataFileMode);
}

}  // namespace mqtt
