/*
 * Turns the hub's state into one history snapshot per poll. Run waits for a hub address, then
 * drives pollOnce from a ticker until its context is cancelled. pollOnce takes one status answer,
 * builds the snapshot from it and, when the read succeeded, gives the same answer and the same
 * time to the temperature history. The helpers above it keep clock drift within 64 bits and error
 * texts short.
 */
#include "server/poller.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/boundary.hpp"
#include "common/clock.hpp"
#include "common/ticker.hpp"
#include "history/history.hpp"
#include "hub/hub.hpp"
#include "server/temperatures.hpp"

namespace server {

namespace {

constexpr std::chrono::milliseconds kHostWait = std::chrono::milliseconds(500);
constexpr int kHostWaitRounds = 60;
constexpr std::size_t kErrClip = 120;

// The hub's clock minus ours in whole seconds, truncated toward zero; a clock
// too far off for 64 bits gives the nearest bound instead of overflowing.
int64_t driftSeconds(double hubUTC, int64_t nowMs) {
  // With the hub at 1000.9 s and nowMs at 1002500 the difference is -1.6, which gives -1.
  const double d = std::trunc(hubUTC - static_cast<double>(nowMs) / 1000.0);
  // The negated test also catches NaN, which fails every comparison: it is not above 0 either, so
  // it gives 0. The cast below would be undefined for NaN or an out-of-range value.
  if (!(d < 9.2e18)) return d > 0 ? std::numeric_limits<int64_t>::max() : 0;
  if (!(d > -9.2e18)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Length of the UTF-8 white space (as Unicode defines it) that starts s, or 0.
std::size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // substr stops at the end of s, so a sequence cut short compares unequal instead of reading past
  // it.
  auto is = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
  if (is("\xC2\x85") || is("\xC2\xA0")) return 2;
  if (is("\xE1\x9A\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") || is("\xE2\x80\xAF") ||
      is("\xE2\x81\x9F") || is("\xE3\x80\x80"))
    return 3;
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;  // U+2000 to U+200A
  return 0;
}

// Length of the white space that ends s, or 0.
std::size_t spaceBefore(std::string_view s) {
  // Tries the last one, two and three bytes; the whole suffix must be a single space, so a lone
  // trailing byte 0x85 of some other character is not taken for one.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (spaceAt(s.substr(s.size() - n)) == n) return n;
  return 0;
}

}  // namespace

std::string clipOrTrim(std::string_view s, std::size_t n) {
  if (s.size() > n) return std::string(s.substr(0, n));
  while (std::size_t k = spaceAt(s)) s.remove_prefix(k);
  while (std::size_t k = spaceBefore(s)) s.remove_suffix(k);
  return std::string(s);
}

Poller::Poller(std::shared_ptr<const Options> opt, std::shared_ptr<HubStatus> status,
               std::shared_ptr<Temperatures> temps, std::function<void()> polled)
    : opt_(std::move(opt)),
      status_(std::move(status)),
      temps_(std::move(temps)),
      polled_(std::move(polled)) {}

void Poller::pollOnce(bool force) {
  history::Snapshot snap;
  snap.T = common::UnixMillisNow();
  auto status = status_->getStatus(true);
  if (!status) {
    snap.Hub = false;
    snap.Err = clipOrTrim(status.error().Message(), kErrClip);
    // A failed read names no zones, so the last known ones are carried over; temperatures are not
    // recorded for it.
    snap.Zones = opt_->History->LastZones();
    opt_->History->Record(std::move(snap), force);
    return;
  }
  const StatusResult& st = **status;
  snap.Hub = true;
  snap.Ntp = st.System.NtpOn;
  snap.Drift = driftSeconds(st.System.UTC, snap.T);
  // Pointers into the answer that status keeps alive for this call, so sorting by DeviceID copies
  // no device and leaves the shared answer unchanged.
  std::vector<const LiveDevice*> devices;
  for (const auto& d : st.Live.Devices) devices.push_back(&d);
  std::stable_sort(devices.begin(), devices.end(),
                   [](const LiveDevice* a, const LiveDevice* b) { return a->DeviceID < b->DeviceID; });
  std::vector<std::string> zones, off, low;
  for (const LiveDevice* d : devices) {
    zones.push_back(d->ZoneName);
    if (d->Offline) off.push_back(d->ZoneName);
    if (d->LowBattery) low.push_back(d->ZoneName);
  }
  // Byte-wise: std::string compares as unsigned char.
  std::sort(off.begin(), off.end());
  std::sort(low.begin(), low.end());
  snap.Zones = std::move(zones);
  snap.Off = std::move(off);
  snap.Low = std::move(low);
  // Taken before snap is moved away, so both histories carry the same time for this poll.
  const int64_t t = snap.T;
  opt_->History->Record(std::move(snap), force);
  if (temps_) temps_->Record(t, st.Live, st.System.Fahrenheit());
}

void Poller::Run(const cancel::Context& ctx) {
  opt_->History->Note("dashboard started");

  // 60 rounds of 500 ms make the 30 s; if there is still no address by then, polling starts
  // anyway.
  for (int round = 0; round < kHostWaitRounds && opt_->Hub->Host().empty(); ++round)
    if (ctx.WaitFor(kHostWait)) return;
  if (ctx.Done()) return;
  common::Boundary boundary("poller", opt_->Logger);
  auto poll = [&](bool force) {
    // polled_ shares the boundary with pollOnce: it follows a failed hub read too, which returns
    // normally, but is skipped when pollOnce throws.
    boundary.Run([&] {
      pollOnce(force);
      if (polled_) polled_();
    });
  };
  poll(true);
  cancel::Ticker ticker(pollPeriod());
  while (ticker.Wait(ctx)) poll(false);
}

}  // namespace server
