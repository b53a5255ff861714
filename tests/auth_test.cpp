// Sign-in's parts: the stored password, the sessions file and the slow-down of
// guessing, and `quilmo passwd`.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "auth/password.hpp"
#include "auth/sessions.hpp"
#include "auth/throttle.hpp"
#include "cli/passwd.hpp"
#include "support/tempdir.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Milliseconds, like every time passed to the sessions and the throttle. The LL suffix keeps the
// product in 64 bits.
constexpr std::int64_t kDay = 24LL * 3600 * 1000;
// A fixed starting instant. The tests pass each time in themselves, so they can step over weeks
// without waiting.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// Gives empty text when the file cannot be opened. Its callers check the file's mode first, so a
// missing file does not pass for one that merely lacks the secret.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the permission bits are kept. A failed stat gives 0, which cannot equal the 0600 the tests
// expect.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(Password, HashIsSaltedArgon2idAndChecksOnlyTheRightPassword) {
  auto a = auth::HashPassword("correct horse");
  auto b = auth::HashPassword("correct horse");
  ASSERT_TRUE(a && b);
  EXPECT_THAT(*a, StartsWith("$argon2id$"));
  EXPECT_NE(*a, *b) << "each hash has its own salt";
  // Both hashes accept the password although they differ, because each stored text carries the
  // salt needed to repeat its own calculation.
  EXPECT_TRUE(auth::PasswordMatches(*a, "correct horse"));
  EXPECT_TRUE(auth::PasswordMatches(*b, "correct horse"));
  for (const char* wrong : {"correct hors", "correct horse ", "Correct horse", ""})
    EXPECT_FALSE(auth::PasswordMatches(*a, wrong)) << wrong;
  EXPECT_FALSE(auth::PasswordMatches("", "correct horse")) << "no password set lets nobody in";
  EXPECT_FALSE(auth::PasswordMatches("not a hash", "correct horse"));

  // The limits are tried from outside: five characters are too few, and 1025 is one more than
  // allowed.
  EXPECT_THAT(auth::HashPassword("short").error().Message(), HasSubstr("at least 8 characters"));
  EXPECT_THAT(auth::HashPassword(std::string(1025, 'x')).error().Message(), HasSubstr("at most 1024"));
}

TEST(Password, StoredPrivatelyAndChangingItEndsEverySession) {
  testsupport::TempDir dir;
  const std::string d = dir.Path().string();
  EXPECT_EQ(auth::StoredPassword(d).value(), "") << "none set yet";

  // The file exists beforehand and is readable by others, so a write that kept the old mode would
  // fail the 0600 check below.
  std::ofstream(dir.File("password")) << "left by hand\n";
  ::chmod(dir.File("password").c_str(), 0644);
  // SetPassword returns an error or nothing, so false means that it worked.
  ASSERT_FALSE(auth::SetPassword(d, "first password"));
  EXPECT_EQ(modeOf(dir.File("password")), 0600u) << "whatever the old file's mode";
  const std::string stored = auth::StoredPassword(d).value();
  EXPECT_TRUE(auth::PasswordMatches(stored, "first password"));
  EXPECT_EQ(readAll(dir.File("password")).find("first password"), std::string::npos);

  std::string token;
  {
    auth::Sessions s(dir.File("sessions.json"));
    // The session is tied to a stamp made from the stored password, and that tie is what ends it
    // when the password changes.
    token = s.Start(auth::PasswordStamp(stored), kT0).value();
  }
  ASSERT_FALSE(auth::SetPassword(d, "second password"));
  const std::string now = auth::StoredPassword(d).value();
  auth::Sessions after(dir.File("sessions.json"));
  // The token is one second old, so its age cannot be the reason for the refusal.
  EXPECT_EQ(after.Check(token, auth::PasswordStamp(now), kT0 + 1000), auth::Sessions::Use::None);

  ASSERT_FALSE(auth::RemovePassword(d));
  EXPECT_EQ(auth::StoredPassword(d).value(), "");
  EXPECT_FALSE(auth::RemovePassword(d)) << "removing what is not there is no failure";
}

TEST(Sessions, LastThirtyDaysFromLastUseSurviveARestartAndEnd) {
  testsupport::TempDir dir;
  const std::string file = dir.File("sessions.json");
  const std::string stamp = "stamp-1";
  using Use = auth::Sessions::Use;
  std::string token;
  {
    auth::Sessions s(file);
    token = s.Start(stamp, kT0).value();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(s.Check(token, stamp, kT0 + 1000), Use::Valid);
    // Changes only the last character, and always to a different one, so the length stays right
    // and the lookup itself has to fail.
    EXPECT_EQ(s.Check(token.substr(0, 63) + (token[63] == '0' ? "1" : "0"), stamp, kT0), Use::None);
    EXPECT_EQ(s.Check("", stamp, kT0), Use::None);
  }
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(readAll(file).find(token), std::string::npos) << "the file holds no token";

  auth::Sessions s(file);  // a restart
  EXPECT_EQ(s.Check(token, stamp, kT0 + 2000), Use::Valid);
  // The order of these checks matters, as each renewal moves the end. Renewal on day 2 sets it to
  // day 32; the check one millisecond before that renews again, to one millisecond before day 62,
  // so day 62 itself is too late.
  EXPECT_EQ(s.Check(token, stamp, kT0 + 2 * kDay), Use::Renewed) << "used after a day: thirty days again";
  EXPECT_EQ(s.Check(token, stamp, kT0 + 2 * kDay + 3600), Use::Valid) << "renewed at most once a day";
  EXPECT_EQ(s.Check(token, stamp, kT0 + 32 * kDay - 1), Use::Renewed) << "still within its thirty days";
  EXPECT_EQ(s.Check(token, stamp, kT0 + 62 * kDay), Use::None) << "unused for thirty days";

  const std::string leaving = s.Start(stamp, kT0 + 63 * kDay).value();
  const std::string staying = s.Start(stamp, kT0 + 63 * kDay).value();
  s.End(leaving);
  EXPECT_EQ(s.Check(leaving, stamp, kT0 + 63 * kDay), Use::None) << "signed out";
  // A new object reads the file again, which shows that End wrote the removal and did not just
  // forget the session in memory.
  EXPECT_EQ(auth::Sessions(file).Check(leaving, stamp, kT0 + 63 * kDay), Use::None) << "and it stays out";
  EXPECT_EQ(s.Check(staying, stamp, kT0 + 63 * kDay), Use::Valid) << "another browser stays in";
  EXPECT_EQ(s.Check(staying, "stamp-2", kT0 + 63 * kDay), Use::None) << "the password changed";
}

TEST(Sessions, AnUnreadableFileHoldsNone) {
  testsupport::TempDir dir;
  for (const char* text : {"", "{", "[]", R"({"sessions":[{"digest":1,"expires":"x"}]})"}) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // Sessions reads it. Opening it also wipes what the previous round's Start wrote.
    std::ofstream(dir.File("sessions.json")) << text;
    auth::Sessions s(dir.File("sessions.json"));
    EXPECT_EQ(s.Check(std::string(64, 'a'), "", kT0), auth::Sessions::Use::None) << text;
    EXPECT_TRUE(s.Start("", kT0)) << "and a new session can still start: " << text;
  }
}

// At 62 s the failures at 10, 20, 30, 61 and 62 lie within one minute, so the wait is 60 s and
// runs to 122; at 100 s, 22 are left. Each failure at the end of a wait doubles it, until 3840
// would follow 1920 and is held at 3600. The last wait ends at 11042 s, and the failure at 14643 s
// comes 3601 s later, so it counts as a first one.
TEST(Throttle, FiveFailuresAMinuteThenDoublingWaits) {
  struct Step {
    std::int64_t atSec;  // seconds after the start
    bool fail;           // a failed attempt now (else only the wait is read)
    int waitSec;         // the wait read after it
  };
  const Step steps[] = {
      {0, true, 0},
      {10, true, 0},
      {20, true, 0},
      {30, true, 0},     // four in a minute: free
      {61, true, 0},     // the first has left the minute
      {62, true, 60},    // five within a minute: a minute's wait
      {100, false, 22},  // still waiting
      {122, true, 120},  // the next failure doubles it
      {242, true, 240},
      {482, true, 480},
      {962, true, 960},
      {1922, true, 1920},
      {3842, true, 3600},
      {7442, true, 3600},             // at most an hour
      {7442 + 3601 + 3600, true, 0},  // an hour and more of quiet: a fresh start
  };
  // One throttle goes through all the steps, so each row depends on the ones before it.
  auth::Throttle t;
  for (const auto& s : steps) {
    const std::int64_t now = kT0 + s.atSec * 1000;
    if (s.fail) t.Failed("192.168.1.9", now);
    EXPECT_EQ(t.Wait("192.168.1.9", now).count(), s.waitSec) << "at " << s.atSec << " s";
    EXPECT_EQ(t.Wait("192.168.1.10", now).count(), 0) << "other addresses are not held up";
  }
  t.Succeeded("192.168.1.9");
  EXPECT_EQ(t.Wait("192.168.1.9", kT0 + 8000 * 1000).count(), 0);
}

// Brackets go away with the port, but the zone after the percent sign stays. A bare ::1 has colons
// and no port, so cutting at the last colon would damage it.
TEST(Throttle, AddressOfAPeer) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.9:51234", "192.168.1.9"},
      {"[fe80::1%eth0]:8484", "fe80::1%eth0"},
      {"[::1]:1", "::1"},
      {"10.0.0.1", "10.0.0.1"},
      {"::1", "::1"},
  };
  for (const auto& [remote, want] : cases) EXPECT_EQ(auth::AddressOf(remote), want) << remote;
}

TEST(PasswdCommand, SetsFromStandardInputAndRemoves) {
  testsupport::TempDir dir;
  const std::string d = dir.Path().string();
  struct Case {
    std::vector<std::string> args;
    const char* input;
    int code;
    const char* says;  // in standard output, or in standard error when code != 0
    bool passwordAfter;
  } cases[] = {
      {{}, "kitchen-warmth\r\n", 0, "Password set", true},
      {{}, "short\n", 1, "at least 8 characters; nothing changed", true},
      {{"--remove"}, "", 0, "Password removed", false},
      {{"--remove", "x"}, "", 2, "usage: quilmo passwd [--remove]", false},
      {{"--delete"}, "", 2, "usage: quilmo passwd [--remove]", false},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out, err;
    EXPECT_EQ(cli::CmdPasswd(d, c.args, in, out, err, false), c.code) << c.input;
    EXPECT_THAT(c.code == 0 ? out.str() : err.str(), HasSubstr(c.says));
    const std::string stored = auth::StoredPassword(d).value();
    EXPECT_EQ(!stored.empty(), c.passwordAfter) << c.input;
    if (c.passwordAfter) {
      EXPECT_TRUE(auth::PasswordMatches(stored, "kitchen-warmth")) << "the line end is not part of it";
    }
  }
}

}  // namespace
