// The alerts' settings: defaults, config.json's form, secrets masked when shown and
// kept when posted back masked.

#include <gtest/gtest.h>

#include "alerts/settings.hpp"

namespace {

using jsonc::Json;

TEST(AlertSettingsTest, DefaultsAreEveryRuleOnAndNoTargets) {
  for (const Json& j : {Json(), Json::object(), Json("x"), Json{{"rules", 3}, {"webhooks", "x"}}}) {
    const alerts::Settings s = alerts::Decode(j);
    EXPECT_EQ(jsonc::Write(alerts::Encode(s)), jsonc::Write(alerts::Encode(alerts::Settings{}))) << j.dump();
  }
  const alerts::Settings d;
  EXPECT_TRUE(d.Webhooks.empty());
  EXPECT_TRUE(d.Mail.Url.empty());
  EXPECT_EQ(d.ReminderHours, 12);
  EXPECT_FALSE(d.Quiet(3 * 60));
  const std::pair<alerts::Kind, double> thresholds[] = {{alerts::Kind::HubDown, 10},
                                                        {alerts::Kind::ZoneOffline, 30},
                                                        {alerts::Kind::Frost, 7},
                                                        {alerts::Kind::CannotKeepUp, 3},
                                                        {alerts::Kind::HubClock, 5}};
  for (auto [k, v] : thresholds) {
    EXPECT_TRUE(d.rule(k).On);
    EXPECT_EQ(d.rule(k).Value[0], v) << alerts::Name(k);
  }
  EXPECT_EQ(d.rule(alerts::Kind::CannotKeepUp).Value[1], 2);
}

TEST(AlertSettingsTest, DecodesWhatItEncodes) {
  const Json j = Json::parse(R"({"rules":{"frost":{"on":true,"belowC":5},"storage":{"on":false},
    "cannotKeepUp":{"hours":4,"belowTargetC":1.5}},"reminderHours":6,
    "quietHours":{"from":"22:30","to":"07:00"},
    "webhooks":[{"url":"http://push.lan/brasolo","format":"ntfy"}],
    "email":{"url":"smtp://mail.lan:587","username":"u","password":"p","from":"a@b","to":["c@d"]}})");
  const alerts::Settings s = alerts::Decode(j);
  EXPECT_EQ(s.rule(alerts::Kind::Frost).Value[0], 5);
  EXPECT_FALSE(s.rule(alerts::Kind::Storage).On);
  EXPECT_EQ(s.rule(alerts::Kind::CannotKeepUp).Value[1], 1.5);
  EXPECT_EQ(s.ReminderHours, 6);
  ASSERT_EQ(s.Webhooks.size(), 1u);
  EXPECT_EQ(s.Webhooks[0].Format, "ntfy");
  EXPECT_EQ(s.Mail.Password, "p");
  EXPECT_EQ(jsonc::Write(alerts::Encode(alerts::Decode(alerts::Encode(s)))), jsonc::Write(alerts::Encode(s)));
}

TEST(AlertSettingsTest, QuietHours) {
  struct Row {
    const char *From, *To;
    int Minute;
    bool Quiet;
  } rows[] = {
      {"22:00", "07:00", 23 * 60, true},      {"22:00", "07:00", 3 * 60, true},
      {"22:00", "07:00", 7 * 60, false},      {"22:00", "07:00", 12 * 60, false},
      {"13:00", "14:00", 13 * 60 + 30, true}, {"13:00", "14:00", 14 * 60, false},
      {"25:00", "07:00", 3 * 60, false},  // malformed: none
      {"7:00", "08:00", 7 * 60 + 30, false},
  };
  for (const Row& r : rows) {
    const auto s = alerts::Decode(Json{{"quietHours", {{"from", r.From}, {"to", r.To}}}});
    EXPECT_EQ(s.Quiet(r.Minute), r.Quiet) << r.From << "-" << r.To << " at " << r.Minute;
  }
}

TEST(AlertSettingsTest, MaskUrl) {
  const std::pair<const char*, const char*> rows[] = {
      {"http://push.lan/brasolo", "http://push.lan/brasolo"},
      {"https://ntfy.example/house-3f9c2a7b81d04e55", "https://ntfy.example/hou***"},
      {"https://hooks.lan/a?token=s3cret&x=1", "https://hooks.lan/a?token=***&x=***"},
      {"https://user:pw@hooks.lan:8443/x", "https://user:***@hooks.lan:8443/x"},
      {"smtp://mail.lan:587", "smtp://mail.lan:587"},
      {"", ""},
  };
  for (auto [in, out] : rows) EXPECT_EQ(alerts::MaskUrl(in), out) << in;
}

TEST(AlertSettingsTest, SecretsAreShownMaskedAndKeptWhenPostedBackSo) {
  alerts::Settings s;
  s.Webhooks = {{"https://ntfy.example/house-3f9c2a7b81d04e55", "ntfy"}, {"http://a.lan/x?key=k1", "json"}};
  s.Mail = {"smtp://mail.lan:587", "me", "hunter2", "a@b", {"c@d"}};
  const Json shown = alerts::Shown(s);
  const std::string text = jsonc::Write(shown);
  for (const char* secret : {"hunter2", "3f9c2a7b81d04e55", "k1"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  // Posted back with the second webhook dropped and one added.
  Json posted = shown;
  posted["webhooks"].erase(1);
  posted["webhooks"].push_back(Json{{"url", "http://new.lan/x"}, {"format", "json"}});
  const alerts::Settings merged = alerts::Merge(posted, s);
  ASSERT_EQ(merged.Webhooks.size(), 2u);
  EXPECT_EQ(merged.Webhooks[0].Url, s.Webhooks[0].Url);
  EXPECT_EQ(merged.Webhooks[1].Url, "http://new.lan/x");
  EXPECT_EQ(merged.Mail.Password, "hunter2");
  // A new password is taken.
  posted["email"]["password"] = "new";
  EXPECT_EQ(alerts::Merge(posted, s).Mail.Password, "new");
}

TEST(AlertSettingsTest, Problems) {
  const std::pair<const char*, bool> rows[] = {
      {R"({"webhooks":[{"url":"http://a.lan/x"}]})", false},
      {R"({"webhooks":[{"url":"ftp://a.lan/x"}]})", true},
      {R"({"webhooks":[{"url":"http://a.lan/x","format":"xml"}]})", true},
      {R"({"email":{"url":"smtp://m.lan:587","to":["a@b"]}})", false},
      {R"({"email":{"url":"smtp://m.lan:587"}})", true},
      {R"({"email":{"url":"http://m.lan","to":["a@b"]}})", true},
  };
  for (auto [j, bad] : rows) EXPECT_EQ(!alerts::Problem(alerts::Decode(Json::parse(j))).empty(), bad) << j;
}

}  // namespace
