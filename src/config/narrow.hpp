#pragma once
// Taking away the access other accounts have to the data folder and the files the
// program keeps there, as found at start (made by an older version, copied in by
// hand, or under a wide umask).

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// A file of the data folder and the widest mode it may have. The name covers the
// files named after it too, with "." or "-" and more after it: "temps.db" also
// "temps.db-wal" and "temps.db.corrupt-...", "config.json" its temporary files.
struct KeptFile {
  std::string_view Name;
  mode_t Most;
};

// The folder first, then the files in name order.
struct Narrowed {
  std::vector<std::string> Done;    // "folder 0755 -> 0750", "config.json 0644 -> 0600"
  std::vector<std::string> Failed;  // "config.json: <why>"
};

// Narrows the folder to DataFolderMode and each regular file in it that `files`
// names to its Most, taking away permission bits only (never adding one).
// Symbolic links, and files the list does not name, are left as they are. A
// folder that cannot be read gives one failure.
Narrowed NarrowDataFolder(const std::string& dir, std::span<const KeptFile> files);

}  // namespace config
