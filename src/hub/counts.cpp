// The exchange counts shown at GET /metrics: by command and outcome, with the
// latency of each command.

#include "hub/hub.hpp"
#include "metrics/metrics.hpp"

namespace hub {

namespace {

// Never destroyed: threads may still count while the program exits.
metrics::CounterFamily& exchangeCounts = *new metrics::CounterFamily(
    "brasolo_hub_exchanges_total", "Exchanges with the hub by command and outcome.", {"command", "outcome"},
    256);
// Never destroyed: threads may still count while the program exits.
metrics::HistogramFamily& exchangeSeconds = *new metrics::HistogramFamily(
    "brasolo_hub_exchange_duration_seconds",
    "Time from connecting to the hub to the end of its reply, by command.", {"command"});

}  // namespace

std::string_view outcomeOf(const common::Result<Reply>& reply) {
  if (reply) return "ok";
  const common::Error& e = reply.error();
  if (e.Is(std::make_error_code(std::errc::timed_out))) return "timeout";
  if (e.Is(std::make_error_code(std::errc::connection_refused))) return "refused";
  const std::string_view text = e.Message();
  if (text.starts_with("hub gave no reply")) return "no_reply";
  if (text.starts_with("hub returned non-JSON") || text.starts_with("hub reply too large"))
    return "bad_reply";
  return "error";
}

void countExchange(const Command& command, const common::Result<Reply>& reply,
                   std::chrono::nanoseconds took) {
  // Every outcome of a command is shown from its first exchange on, at 0 until it
  // happens: a rate of errors needs the series before the first error.
  for (std::string_view outcome : {"ok", "timeout", "refused", "no_reply", "bad_reply", "error"})
    (void)exchangeCounts.With({command.Name(), outcome});
  exchangeCounts.With({command.Name(), outcomeOf(reply)}).Add();
  exchangeSeconds.With({command.Name()}).Observe(took);
}

}  // namespace hub
