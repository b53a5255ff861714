/*
 * Sends pushes by HTTP or SMTP with libcurl and tries failed ones again. A sender is a function
 * that makes a fresh curl handle for one attempt and returns an empty error on success. Each
 * target's thread takes one push at a time from its queue and calls the sender until it succeeds,
 * the attempts run out or the target stops. The stop check handed to the sender takes the target's
 * mutex, so the mutex has to be free during an attempt.
 */
#include "alerts/delivery.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/clock.hpp"

namespace alerts {

namespace {

// Curl's global setup must come before the first handle and run once, even when senders are made
// on several threads.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns all that one request needs and frees it on every way out. Curl keeps only pointers to the
// lists and the error buffer, so this must outlive the transfer.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* rcpt = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Easy() {
    curl_slist_free_all(headers);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(h);
  }
};

// Reporting fewer bytes than given would make curl fail the transfer, and without a write function
// it would print the body to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Curl calls this during the transfer, also while nothing moves; a nonzero result aborts it, which
// is how a stopping target cuts an attempt short.
int progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(stop))() ? 1 : 0;
}

// The settings every request shares: where it goes and by which protocols, bounded
// time, no signals (threads), the stop check, the answer's body not kept.
void common(Easy& e, const std::string& url, const char* protocols, std::chrono::milliseconds timeout,
            const std::function<bool()>& stop) {
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, e.error);
  // Curl calls the progress function only when progress is switched on.
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, discard);
}

// The buffer holds the more precise message, but curl may leave it empty; then the code's general
// text is used.
common::Error failure(const Easy& e, CURLcode rc) {
  return common::Error(e.error[0] ? std::string(e.error) : std::string(curl_easy_strerror(rc)));
}

// Ends and tests get 3, beginnings and reminders 4, or 5 for frost and a silent hub.
std::string priority(const Push& p) {
  if (p.State == "end" || p.Test) return "3";
  return p.alert.kind == Kind::Frost || p.alert.kind == Kind::HubDown ? "5" : "4";
}

struct Reader {
  std::string text;
  std::size_t at = 0;
};

// Curl calls this until it returns 0. A text of 100 bytes read through a buffer of 64 goes out as
// 64, then 36, then 0, which ends the mail.
size_t readBody(char* out, size_t size, size_t n, void* r) {
  auto* rd = static_cast<Reader*>(r);
  const std::size_t len = std::min(size * n, rd->text.size() - rd->at);
  rd->text.copy(out, len, rd->at);
  rd->at += len;
  return len;
}

// A header's value without line breaks.
std::string oneLine(std::string s) {
  // A line break inside a value would end the header early and turn the rest into a header of its
  // own.
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

std::string mailDate() {
  char buf[64];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

Sender WebhookSender(Webhook w, std::chrono::milliseconds timeout) {
  initCurl();
  return [w = std::move(w), timeout](const Push& p, const std::function<bool()>& stop) -> common::Error {
    Easy e;
    if (!e.h) return common::Error("cannot make a request");
    common(e, w.Url, "http,https", timeout, stop);
    // Curl does not copy the data given as POSTFIELDS, so the body has to live until the request
    // is done.
    std::string body;
    if (w.Format == "ntfy") {
      body = p.alert.Text;
      e.headers = curl_slist_append(e.headers, "Content-Type: text/plain; charset=utf-8");
      e.headers = curl_slist_append(e.headers, ("Title: " + oneLine(Title(p))).c_str());
      e.headers = curl_slist_append(e.headers, ("Priority: " + priority(p)).c_str());
      const std::string tags = p.State == "end" ? "white_check_mark" : "warning";
      e.headers =
          curl_slist_append(e.headers, ("Tags: " + tags + "," + std::string(Name(p.alert.kind))).c_str());
    } else {
      body = jsonc::Write(ToJson(p));
      e.headers = curl_slist_append(e.headers, "Content-Type: application/json");
    }
    // An empty value removes the Expect header that curl may add to larger posts, and with it the
    // wait for an interim answer.
    e.headers = curl_slist_append(e.headers, "Expect:");
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    if (CURLcode rc = curl_easy_perform(e.h); rc != CURLE_OK) return failure(e, rc);
    long status = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so a 301 counts as a failure too.
    if (status < 200 || status > 299) return common::Error("answered HTTP " + std::to_string(status));
    return {};
  };
}

Sender EmailSender(Email m, std::chrono::milliseconds timeout) {
  initCurl();
  return [m = std::move(m), timeout](const Push& p, const std::function<bool()>& stop) -> common::Error {
    Easy e;
    if (!e.h) return common::Error("cannot make a request");
    common(e, m.Url, "smtp,smtps", timeout, stop);
    // STARTTLS is required: a password or an alert never goes in the clear.
    curl_easy_setopt(e.h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // This skips the certificate checks only; the connection must still be encrypted.
    if (m.Insecure) {
      curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!m.Username.empty()) {
      curl_easy_setopt(e.h, CURLOPT_USERNAME, m.Username.c_str());
      curl_easy_setopt(e.h, CURLOPT_PASSWORD, m.Password.c_str());
    }
    const std::string from = m.From.empty() ? "brasolo@localhost" : m.From;
    curl_easy_setopt(e.h, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
    // The mail server delivers by the recipient list, while this string is only what the To header
    // shows, such as "a@x, b@x".
    std::string to;
    for (const auto& r : m.To) {
      e.rcpt = curl_slist_append(e.rcpt, ("<" + r + ">").c_str());
      to += (to.empty() ? "" : ", ") + r;
    }
    curl_easy_setopt(e.h, CURLOPT_MAIL_RCPT, e.rcpt);
    // Curl reads from this during the transfer, so it must stay in scope until then. The empty
    // line in the text separates the headers from the body.
    Reader rd;
    rd.text = "Date: " + mailDate() + "\r\nFrom: " + oneLine(from) + "\r\nTo: " + oneLine(to) +
              "\r\nSubject: " + oneLine(Title(p) + ": " + p.alert.Text) +
              "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + p.alert.Text +
              "\r\n";
    curl_easy_setopt(e.h, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(e.h, CURLOPT_READDATA, &rd);
    // Upload mode is what makes curl send a message over SMTP, taking it from the read function.
    curl_easy_setopt(e.h, CURLOPT_UPLOAD, 1L);
    if (CURLcode rc = curl_easy_perform(e.h); rc != CURLE_OK) return failure(e, rc);
    return {};
  };
}

Target::Target(std::string name, Sender send, Timing t, common::Logger log)
    : name_(std::move(name)), send_(std::move(send)), timing_(t), log_(std::move(log)), thread_([this] {
        run();
      }) {}

// The flag ends a pause at once and an attempt at its next stop check; the join waits for that.
Target::~Target() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Target::Queue(Push p) {
  {
    std::lock_guard lk(mu_);
    // The push being attempted has already left the queue and does not count towards the 100.
    if (queue_.size() >= 100) queue_.pop_front();
    queue_.push_back(std::move(p));
  }
  cv_.notify_all();
}

Target::Result Target::Last() const {
  std::lock_guard lk(mu_);
  return last_;
}

void Target::run() {
  const std::function<bool()> stopping = [this] {
    std::lock_guard lk(mu_);
    return stop_;
  };
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    Push p = std::move(queue_.front());
    queue_.pop_front();
    // Each push starts again from the first pause. With the default timing, five attempts are
    // separated by 2, 4, 8 and 16 seconds, and the fifth failure gives up without a pause.
    auto pause = timing_.FirstPause;
    for (int attempt = 1;; ++attempt) {
      lk.unlock();
      common::Error err = send_(p, stopping);
      lk.lock();
      // Written after every attempt, so the page can show a failure while retries are still to
      // come.
      last_ = {common::UnixMillisNow(), !err, err ? err.Message() : "delivered", attempt};
      if (!err || stop_) break;
      if (attempt >= timing_.Attempts) {
        log_.Print("alerts: " + name_ + ": gave up after " + std::to_string(attempt) +
                   " attempts: " + err.Message());
        break;
      }
      // A newly queued push also wakes this wait, but the condition looks only at stop_, so the
      // pause is kept in full.
      if (cv_.wait_for(lk, pause, [&] { return stop_; })) return;
      pause *= 2;
    }
  }
}

}  // namespace alerts
