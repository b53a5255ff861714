#pragma once
// Sign-in: the page and form at /signin, /signout, /api/session, and the check that
// every request passes against the access mode (see auth::Guard).

#include <memory>

#include "server/options.hpp"
#include "server/route.hpp"

namespace server {

class Signin {
 public:
  explicit Signin(std::shared_ptr<const Options> opt);

  // /api/session always; the others only with a Guard.
  Routes routes();

  // Whether the request may go on under the access mode; false when it was
  // answered (refused, or sent to the sign-in page) here.
  bool admit(const httpd::Request& r, httpd::Response& w) const;

  void serveSigninPage(const httpd::Request& r, httpd::Response& w) const;
  // The password check is slow on purpose: a worker's job.
  void serveSignin(const httpd::Request& r, httpd::Response& w) const;
  void serveSignout(const httpd::Request& r, httpd::Response& w) const;
  void serveSession(const httpd::Request& r, httpd::Response& w) const;

 private:
  const std::shared_ptr<const Options> opt_;
};

}  // namespace server
