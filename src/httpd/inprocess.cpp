/*
 * Runs a service on the calling thread, blocks on a promise when the answer is deferred, and adds
 * the service's constant fields to finished answers.
 */
#include "httpd/inprocess.hpp"

#include <future>

namespace httpd {

const Handler* ServeInProcess(Service& s, const Request& r, Response& w) {
  struct Waiter : Deferral {
    std::promise<void> Done;
    std::function<void()> Finisher() override {
      return [this] { Done.set_value(); };
    }
  } waiter;
  w.SetDeferral(&waiter);
  const Handler* later = s.Serve(r, w);
  if (!later && w.Deferred()) waiter.Done.get_future().wait();
  // waiter dies with this call, so w must not keep pointing at it.
  w.SetDeferral(nullptr);
  if (!later) AddAlways(s, w);
  return later;
}

void AddAlways(const Service& s, Response& w) {
  if (w.Status == 304) return;
  for (const auto& [name, value] : s.Always().All()) w.Header.Set(name, value);
}

}  // namespace httpd
