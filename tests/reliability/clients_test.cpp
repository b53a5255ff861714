// Hostile or broken clients against the whole program: path tricks on the file
// routes, oversized headers and bodies, invalid UTF-8 and cross-site posts are
// refused, and the dashboard keeps serving afterwards.

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "reliability/program.hpp"
#include "support/netns.hpp"

namespace {

using namespace std::chrono_literals;

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= s.size() + (n == 0)) return false;
    uint32_t cp = n == 0 ? b : b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

class ClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    data_ = std::make_unique<reliability::DataDir>();
    data_->WriteConfig(R"({"hubHost": "127.0.0.1", "extraPorts": [], "hubTimeoutMs": 1000,
                           "historyPollMs": 3600000})");
    // A file next to the data the file routes must never reach.
    std::ofstream(data_->path() / "secret.txt") << "not for the web\n";
    sim_ = reliability::StartSim();
    program_ = reliability::StartProgram(data_->path());
  }
  void TearDown() override {
    if (!program_) return;
    auto page = testsupport::Get(8484, "/");
    ASSERT_TRUE(page) << "the dashboard died: " << program_->Stderr();
    EXPECT_EQ(page->status, 200);
    program_->Signal(SIGTERM);
    EXPECT_EQ(program_->Wait(5s), 0) << program_->Stderr();
  }
  // Sends raw bytes and returns whatever came back before the close.
  static std::string Raw(const std::string& bytes) {
    int fd = testsupport::Dial("127.0.0.1", 8484);
    if (fd < 0) return "";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server may stop reading an oversized request
      sent += static_cast<std::size_t>(n);
    }
    std::string got = testsupport::ReadAll(fd, 5s);
    close(fd);
    return got;
  }
  static std::string Post(const std::string& body, const std::string& extraHeaders = "") {
    return Raw(
        "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1:8484\r\nConnection: close\r\n"
        "Content-Type: application/json\r\n" +
        extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  std::unique_ptr<reliability::DataDir> data_;
  std::unique_ptr<testsupport::Process> sim_, program_;
};

TEST_F(ClientsTest, PathTricksNeverLeaveTheBuiltInFiles) {
  const char* targets[] = {
      "/../secret.txt",
      "/..%2fsecret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/img/../secret.txt",
      "/img/..%2f..%2fsecret.txt",
      "/img/%2e%2e/%2e%2e/etc/passwd",
      "/../../../../etc/passwd",
      "/img/....//secret.txt",
      "/%00/secret.txt",
      "/img/%5c..%5csecret.txt",
  };
  for (const char* t : targets) {
    std::string raw = Raw(std::string("GET ") + t + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto r = testsupport::ParseReply(raw);
    if (!r) continue;  // refused at the transport: fine
    EXPECT_EQ(r->body.find("not for the web"), std::string::npos) << t;
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << t;
    // A redirect to the cleaned path is allowed; it must stay on this site.
    if (r->status / 100 == 3) {
      EXPECT_TRUE(r->Header("location").starts_with("/")) << t << " -> " << r->Header("location");
    } else {
      EXPECT_TRUE(r->status == 400 || r->status == 404) << t << " " << r->status;
    }
  }
}

TEST_F(ClientsTest, OversizedAndBrokenRequests) {
  struct Case {
    const char* name;
    std::string response;
    int status;         // 0: the connection may also just close
    const char* error;  // start of the "error" text, or ""
  };
  const std::string hugeHeader = Raw("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200 * 1024, 'a') +
                                     "\r\nConnection: close\r\n\r\n");
  const std::string bigBody =
      R"({"action":"setTemp","zone":"x","pad":")" + std::string(1100 * 1024, 'a') + "\"}";
  const Case cases[] = {
      {"huge header", hugeHeader, 431, ""},
      {"body over 1 MiB", Post(bigBody), 400, "bad JSON: "},
      // Invalid UTF-8 is taken as U+FFFD: a zone of that name goes to the hub.
      {"invalid UTF-8", Post("{\"action\":\"setTemp\",\"zones\":[\"Caf\xe9\"],\"temp\":20}"), 0, ""},
      {"cross-site fetch", Post(R"({"action":"rediscover"})", "Sec-Fetch-Site: cross-site\r\n"), 403,
       "cross-site request refused"},
      {"foreign origin", Post(R"({"action":"rediscover"})", "Origin: http://198.51.100.7\r\n"), 403,
       "cross-site request refused: origin "},
      {"not a request", Raw(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n"),
       400, ""},
  };
  for (const auto& c : cases) {
    auto r = testsupport::ParseReply(c.response);
    if (!r) {
      EXPECT_TRUE(c.response.empty()) << c.name << ": " << c.response.substr(0, 200);
      continue;
    }
    if (c.status) {
      EXPECT_EQ(r->status, c.status) << c.name << " " << r->body;
    }
    EXPECT_TRUE(jsonc::Parse(r->body) || r->Header("content-type").starts_with("text/plain"))
        << c.name << " " << r->body;
    EXPECT_TRUE(ValidUtf8(r->body)) << c.name << ": the answer is not UTF-8: " << r->body;
    if (*c.error) {
      auto body = jsonc::Parse(r->body);
      ASSERT_TRUE(body) << c.name << " " << r->body;
      EXPECT_TRUE((*body)["error"].get<std::string>().starts_with(c.error)) << c.name << " " << r->body;
    }
  }
}

// A target in absolute form names the host the request is for: it is judged like
// the Host field, through the whole transport.
TEST_F(ClientsTest, AbsoluteTargetsAreJudgedByTheirHost) {
  const struct {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"POST", "http://evil.example/api/action", 421},
      {"GET", "http://evil.example:8484/api/config", 421},
      {"GET", "http:///api/config", 400},
      {"GET", "http://127.0.0.1:8484/api/config", 200},
  };
  const std::string body = R"({"action":"rediscover"})";
  for (const auto& c : cases) {
    const std::string raw = Raw(std::string(c.method) + " " + c.target +
                                " HTTP/1.1\r\nHost: 127.0.0.1:8484\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
    auto r = testsupport::ParseReply(raw);
    ASSERT_TRUE(r) << c.method << " " << c.target << ": " << raw;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target << ": " << r->body;
  }
}

}  // namespace
