// What the program keeps in its data folder and who may read it: narrowed at start.

#include <string>
#include <vector>

#include "app.hpp"
#include "auth/guard.hpp"
#include "auth/password.hpp"
#include "auth/sessions.hpp"
#include "common/sys.hpp"
#include "config/narrow.hpp"

namespace quilmo {

namespace {

// Every file the program writes in the data folder. The history and the
// temperatures tell when the house is empty, so they are no one else's either.
const config::KeptFile keptFiles[] = {
    {"config.json", common::SecretFileMode},       // the broker's password
    {auth::PasswordFile, common::SecretFileMode},  // the household password's hash
    {auth::SessionsFile, common::SecretFileMode},
    {auth::LocalTokenFile, common::SecretFileMode},
    {auth::ScraperTokenFile, common::SecretFileMode},
    {"tls-key.pem", common::SecretFileMode},  // the made certificate's key
    {"tls-cert.pem", common::SecretFileMode},
    {"history.jsonl", common::DataFileMode},
    {"temps.db", common::DataFileMode},   // with its journal, -wal, -shm and moved-aside copies
    {"mqtt.json", common::DataFileMode},  // the MQTT link's hub id and retained topics
    {"alerts.db", common::DataFileMode},  // the alerts of the last year
};

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

void NarrowDataFolder(const std::string& dir, const common::Logger& log) {
  const config::Narrowed n = config::NarrowDataFolder(dir, keptFiles);
  if (n.Done.empty() && n.Failed.empty()) return;
  std::string line = "data folder " + dir + ":";
  if (!n.Done.empty()) line += " narrowed to this service's account: " + joined(n.Done);
  if (!n.Failed.empty())
    line += (n.Done.empty() ? " " : "; ") + std::string("cannot narrow ") + joined(n.Failed);
  log.Print(line);
}

}  // namespace quilmo
