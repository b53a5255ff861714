#pragma once
// The config package's file paths and file writes: where the data folder is, path
// cleaning and joining, the bytes of config.json and the crash-safe replacement.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/config.hpp"

namespace config {

// The data folder as Dir computes it, without creating it.
std::string dirPath();

// The shortest path naming the same file by lexical processing alone: repeated
// separators, "." elements and trailing separators removed, "x/.." pairs removed,
// ".." at the root dropped; "." for an empty result.
std::string cleanFilePath(std::string_view path);

// The non-empty elements joined with "/" and cleaned; "" when both are empty.
std::string joinPath(std::string_view a, std::string_view b);

// The bytes Save writes for the record.
std::string encode(const Config& c);

// Replaces the file at `path` with `data` so that a crash at any point leaves either
// the old content or the new one: the bytes go to a temporary file in the same
// folder, which is flushed to disk and renamed over `path`; then the folder is
// flushed. The file may be read by no more accounts than `most` allows: a new one
// gets `most` less the umask (the temporary file is made so), and the old file's
// permission bits (and, where allowed, owner) are kept, less those outside `most`.
// A symbolic link at `path` is followed, so the file it names is replaced and the
// link stays. The temporary file is removed on failure.
common::Error replaceFile(const std::string& path, std::string_view data, mode_t most);

}  // namespace config
