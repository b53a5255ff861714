#include "server/server.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#include "history/history.hpp"
#include "httpd/inprocess.hpp"
#include "hub/hub.hpp"
#include "server/actions.hpp"
#include "server/alerts_endpoint.hpp"
#include "server/https_redirect.hpp"
#include "server/insights.hpp"

namespace server {

namespace {

// What a browser may do with any answer: run and load only the dashboard's own
// files, never show it inside another site's frame, never guess a type, and tell
// other sites nothing of its addresses.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; manifest-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

const httpd::Headers& browserSafety() {
  static const httpd::Headers* h = [] {
    auto* fields = new httpd::Headers;
    fields->Set("Content-Security-Policy", kContentSecurityPolicy);
    fields->Set("X-Frame-Options", "DENY");
    fields->Set("X-Content-Type-Options", "nosniff");
    fields->Set("Referrer-Policy", "same-origin");
    return fields;
  }();
  return *h;
}

// The answer to a request for a name this dashboard is not reached by.
void misdirected(httpd::Response& w, std::string_view host) {
  const std::string name = httpd::HostNames::NameOf(host);
  w.Status = 421;
  w.Header.Set("Content-Type", "text/plain; charset=utf-8");
  w.Header.Set("Cache-Control", "no-store");
  w.SetBody("421 Misdirected Request: this dashboard does not answer to " +
            (name.empty() ? std::string("that name") : "the name \"" + name + "\"") +
            ". If you reach it by that name (through a reverse proxy or a house domain), add the name to "
            "\"allowedHosts\" in config.json and restart it.\n");
}

}  // namespace

Server::Server(Token, Options opt)
    : opt_(std::make_shared<const Options>(WithDefaults(std::move(opt)))),
      ctx_(cancel::Context::Background()),
      status_(HubStatus::New(opt_->Hub, opt_->StatusCache)),
      // The collections' observers in the order they are told: the counts, the
      // application, then the open pages.
      // Two polls missed, each allowed the longest exchange, and the zones go stale.
      metrics_(MetricsEndpoint::New(status_, 2 * (PollPeriod(*opt_) + std::chrono::seconds(15)),
                                    opt_->MqttConnected,
                                    [alerts = opt_->Alerts](metrics::Writer& w) {
                                      if (alerts) WriteAlertGauges(w, *alerts);
                                    })),
      live_([this] {
        if (opt_->Collected) status_->OnCollected(opt_->Collected);
        return Live::New(opt_, status_);
      }()),
      temps_(std::make_shared<Temperatures>(opt_->Temps, opt_->Logger, PollPeriod(*opt_))),
      reads_(opt_),
      signin_(opt_),
      page_(opt_),
      poller_(opt_, status_, temps_, [live = live_.get()] { live->publishHistory(); }) {
  auto [ctx, cancel] = cancel::Context::WithCancel(cancel::Context::Background());
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

std::shared_ptr<Server> Server::New(Options opt) {
  auto s = std::make_shared<Server>(Token{}, std::move(opt));
  s->add(s->live_->routes());
  s->add(s->reads_.routes());
  s->add(s->temps_->routes());
  s->add(InsightRoutes(std::make_shared<Insights>(
      s->opt_->Temps, s->status_,
      InsightSettings{PollPeriod(*s->opt_), s->opt_->BoilerKw, s->opt_->PricePerKwh})));
  s->add(s->metrics_->routes());
  // The server outlives its routes.
  s->add({{"POST /api/action",
           ActionHandler({s->opt_->Hub, s->opt_->Rediscover, [self = s.get()] { self->invalidate(); }}),
           Waits::Hub}});
  s->add(s->signin_.routes());
  s->add(s->page_.routes());
  if (s->opt_->Alerts) s->watchAlerts();
  return s;
}

std::shared_ptr<Server> New(Options opt) { return Server::New(std::move(opt)); }

void Server::watchAlerts() {
  const auto& engine = opt_->Alerts;
  add(AlertRoutes(engine));
  // Judged from every collection, the poller's and the live loop's alike.
  status_->OnCollected([engine, status = status_.get()](const HubStatus::Answer& a) {
    engine->Observe(ObservationOf(a, status->Failure()));
  });
  engine->OnChange([live = std::weak_ptr<Live>(live_)](const alerts::Push& p) {
    if (auto l = live.lock()) l->publishEvent("alert", jsonc::Write(alerts::ToJson(p)));
  });
}

void Server::add(Routes routes) {
  for (auto& rt : routes) {
    if (auto err = mux_.Handle(rt.Pattern, std::move(rt.Serve), static_cast<int>(rt.On))) {
      opt_->Logger.Print("server: " + err.Message());
      std::abort();
    }
  }
}

const httpd::Headers& Server::Always() const { return browserSafety(); }

const httpd::Handler* Server::Serve(const httpd::Request& r, httpd::Response& w) {
  // Before any route: a page from elsewhere must not drive the heating by having its
  // own name point at this machine.
  if (const auto host = opt_->Hosts->Misdirected(r)) {
    misdirected(w, *host);
    return nullptr;
  }
  if (RedirectToHttps(*opt_, r, w)) return nullptr;
  const httpd::Router::Decision d = mux_.Decide(r);
  const httpd::Router::Route* rt = d.Match;
  if (rt) w.Route = rt->Pattern;
  if (!signin_.admit(r, w)) return nullptr;
  if (!rt) {
    httpd::Router::Answer(r, d, w);
    return nullptr;
  }
  switch (static_cast<Waits>(rt->Tag)) {
    case Waits::Nothing:
      rt->Serve(r, w);
      return nullptr;
    case Waits::Hub:
      // The request and the response stay the caller's until the answer is finished.
      opt_->Hub->Post([self = shared_from_this(), rt, &r, &w, finish = w.Defer()] {
        self->serveGuarded(rt->Serve, r, w);
        finish();
      });
      return nullptr;
    case Waits::Work:
      break;
  }
  return &rt->Serve;
}

void Server::serveGuarded(const httpd::Handler& h, const httpd::Request& r,
                          httpd::Response& w) const noexcept {
  try {
    h(r, w);
    return;
  } catch (const std::exception& e) {
    opt_->Logger.Print("http: " + r.Method + " " + r.Path + ": " + e.what());
  } catch (...) {
    opt_->Logger.Print("http: " + r.Method + " " + r.Path + ": unknown exception");
  }
  w = httpd::Response{};
  w.Status = 500;
  w.Header.Set("Content-Type", "text/plain; charset=utf-8");
  w.SetBody("500 Internal Server Error");
}

void Server::ServeHTTP(const httpd::Request& r, httpd::Response& w) {
  if (const httpd::Handler* later = httpd::ServeInProcess(*this, r, w)) {
    serveGuarded(*later, r, w);
    httpd::AddAlways(*this, w);
  }
  w.GatherPulledBody();
}

void Server::Run() { poller_.Run(ctx_); }

void Server::RunLive() { live_->Run(ctx_); }

void Server::Stop() {
  if (stopped_.exchange(true)) return;
  cancel_();
  if (opt_->History) opt_->History->Note("dashboard stopped");
}

void Server::invalidate() { live_->Changed(); }

}  // namespace server
