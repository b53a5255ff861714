/*
 * Fills in the options the application left at zero or unset, and makes sure the list of host
 * names exists. The options are taken and returned by value; only the list is shared with the
 * caller.
 */
#include "server/options.hpp"

#include <string_view>
#include <utility>

namespace server {

namespace {

constexpr std::chrono::milliseconds kDefaultStatusCache = std::chrono::seconds(4);
constexpr std::chrono::milliseconds kDefaultPollInterval = std::chrono::seconds(60);
constexpr std::chrono::milliseconds kDefaultStatusRefresh = std::chrono::seconds(15);
constexpr std::size_t kDefaultMaxStreams = 64;
constexpr std::chrono::milliseconds kDefaultHeartbeat = std::chrono::seconds(15);
constexpr std::size_t kDefaultStreamBuffer = 256 * 1024;

}  // namespace

Options WithDefaults(Options o) {
  if (o.StatusCache.count() == 0) o.StatusCache = kDefaultStatusCache;
  if (o.PollInterval.count() == 0) o.PollInterval = kDefaultPollInterval;
  if (o.StatusRefresh.count() == 0) o.StatusRefresh = kDefaultStatusRefresh;
  if (o.MaxStreams == 0) o.MaxStreams = kDefaultMaxStreams;
  if (o.StreamHeartbeat.count() == 0) o.StreamHeartbeat = kDefaultHeartbeat;
  if (o.StreamBuffer == 0) o.StreamBuffer = kDefaultStreamBuffer;
  // A list the caller supplied is kept, so the name added below also shows in the caller's own
  // object.
  if (!o.Hosts) o.Hosts = std::make_shared<httpd::HostNames>();
  // The memorable address of the phone page is one this dashboard is reached by.
  if (const std::string name = httpd::HostNames::NameOfURL(o.NameURL); !name.empty()) o.Hosts->Add({name});
  return o;
}

// A PollInterval of -5 s passes WithDefaults unchanged, being not zero, yet gives 60 s here.
std::chrono::milliseconds PollPeriod(const Options& o) {
  return o.PollInterval.count() > 0 ? o.PollInterval : kDefaultPollInterval;
}

}  // namespace server
