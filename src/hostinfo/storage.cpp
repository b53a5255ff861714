// The storage state of the data folder: its free space and the files that fail.

#include "hostinfo/hostinfo.hpp"

namespace hostinfo {

Storage StorageOf(const std::string& dataDir, std::vector<StorageFault> faults) {
  Storage s;
  s.Data = dataDir;
  s.Free = disk(dataDir).Free;
  s.Faults = std::move(faults);
  return s;
}

jsonc::Json ToJson(const Storage& s) {
  jsonc::Json faults = jsonc::Json::array();
  for (const auto& f : s.Faults) {
    jsonc::Json j = jsonc::Json::object();
    j["file"] = f.File;
    j["error"] = f.Error;
    j["since"] = f.Since;
    if (f.Unsaved) j["unsaved"] = *f.Unsaved;
    if (f.MemoryOnly) j["memoryOnly"] = true;
    faults.push_back(std::move(j));
  }
  jsonc::Json out = jsonc::Json::object();
  out["data"] = s.Data;
  out["free"] = s.Free ? jsonc::Json(*s.Free) : jsonc::Json(nullptr);
  out["ok"] = s.Faults.empty();
  out["faults"] = std::move(faults);
  return out;
}

}  // namespace hostinfo
