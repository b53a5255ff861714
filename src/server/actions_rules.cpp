// The parameter rules, the command and reply helpers and the handler factories
// shared by the action catalogue.

#include "server/actions_rules.hpp"

#include <cmath>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include "common/msgfmt.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace server {

using jsonc::Json;

namespace {

// Unicode white space, as text parameters are trimmed of it.
bool isSpaceRune(long r) {
  // These are code points, not bytes. The caller must decode UTF-8 first, because a byte such as
  // 0x85 or 0xA0 can also be part of another character.
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends before the zero-width space 0x200B, which therefore is not trimmed.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// A decimal number: optional sign, digits with an optional fraction, optional
// exponent. Nothing else (no "inf", "nan", hexadecimal or spaces) is a number.
bool decimalSyntax(std::string_view s) {
  std::size_t i = 0;
  // Advances i past a run of digits and returns its length, so the callers can tell an empty run
  // from a real one.
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "+" fail.
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
    if (digits() == 0) return false;
  }
  return i == s.size();
}

}  // namespace

common::Result<Params> decodeParams(std::string_view text) {
  auto v = jsonc::DecodeSorted(text);
  if (!v) return v.error();
  // A body of "null" is treated like an empty body, so later lookups find no members instead of
  // failing on the type.
  if (v->is_null()) return Json::object();
  if (!v->is_object())
    return common::Error("cannot decode " + std::string(v->type_name()) + " into an object");
  return std::move(*v);
}

common::Result<Json> run(hub::Hub& h, const hub::Command& command, const std::vector<std::string>& words) {
  return embed(expect(h.Send(command), words));
}

common::Result<hub::Reply> expect(common::Result<hub::Reply> reply, const std::vector<std::string>& words) {
  if (!reply) return reply.error();
  // A reply that is not an object has neither member.
  const Json* err = jsonc::Field(reply->Value, "error");
  // An "error" member that is null counts as no error, and the reply goes on to the word check.
  if (err && !err->is_null()) {
    // Printed as a decoded request value would be: read again in that form, which
    // only a failure costs.
    auto sorted = jsonc::DecodeSorted(reply->Text);
    // The pointer moves into sorted, which stays alive until the message is built. If the second
    // reading fails, err keeps pointing at the first value.
    if (const Json* e = sorted ? jsonc::Field(*sorted, "error") : nullptr) err = e;
    return common::Error(msgfmt::Value(*err));
  }
  const auto result = hub::Member<std::string>(reply->Value, "result");
  // A reply without a usable "result" text is accepted even when words are expected; the word
  // check applies only to text that is there.
  if (!result || words.empty()) return reply;
  const std::string said = lowerAscii(*result);
  // One matching word is enough, anywhere in the text: with "hold" expected, "Zone on HOLD" passes
  // after lowering. The words themselves are not lowered, so an upper-case letter in one could
  // never match.
  for (const auto& w : words)
    if (said.find(w) != std::string::npos) return reply;
  return common::Error("unexpected hub reply: " + reply->Raw);
}

common::Result<Json> embed(const common::Result<hub::Reply>& reply) {
  if (!reply) return reply.error();
  return jsonc::Raw(reply->Text);
}

const Json* member(const Params& p, std::string_view name) {
  if (!p.is_object()) return nullptr;
  auto it = p.find(std::string(name));
  // The pointer refers into p and is valid only while p lives unchanged. A member holding null
  // gives a non-null pointer, so callers that treat null as absent must test for it.
  return it == p.end() ? nullptr : &*it;
}

common::Result<double> num(const Params& p, std::string_view name, double min, double max) {
  const Json* v = member(p, name);
  if (!v) return common::Error(std::string(name) + " required");
  return checkNum(*v, name, min, max);
}

common::Result<double> tempNum(hub::Hub& h, const Params& p, std::string_view name, double minC,
                               double maxC) {
  auto c = num(p, name, minC, maxC);
  // The °C reading wins wherever the two ranges overlap. With limits 0..35, whose °F form is
  // 32..95, a value of 33 is returned here without asking the hub.
  if (c) return c;
  const Json* v = member(p, name);
  if (!v) return c;
  // The limits are converted, not the value: 5..35 becomes 41..95. If the value fits neither
  // range, the error from the °C check is returned and no exchange is made.
  auto f = checkNum(*v, name, minC * 1.8 + 32, maxC * 1.8 + 32);
  if (!f) return c;
  auto sys = h.Send(hub::Command("GET_SYSTEM", 0));
  // A failed GET_SYSTEM or a missing CORF is treated like a hub in °C, so the caller gets the
  // original range error, not the hub's.
  if (sys && hub::Member<std::string>(sys->Value, "CORF").value_or("") == "F") return f;
  return c;
}

common::Result<double> numDefault(const Params& p, std::string_view name, double min, double max,
                                  double def) {
  const Json* v = member(p, name);
  // Only a truly empty string counts as absent. A string of spaces goes on to checkNum, is trimmed
  // to nothing there and fails as not a number.
  if (!v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty())) return def;
  return checkNum(*v, name, min, max);
}

common::Result<double> checkNum(const Json& v, std::string_view name, double min, double max) {
  double x = 0;
  if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    // The copy is needed because strtod wants a terminated string, while trimSpace returns a view
    // that may end in the middle of the original.
    const std::string s(trimSpace(v.get_ref<const std::string&>()));
    // strtod reads '.' as the decimal point: the program never changes its locale.
    if (!decimalSyntax(s)) return common::Error(std::string(name) + " must be a number");
    x = std::strtod(s.c_str(), nullptr);
    // The syntax check lets a huge exponent through; "1e999" overflows to HUGE_VAL and is refused
    // here as not a number.
    if (x == HUGE_VAL || x == -HUGE_VAL) return common::Error(std::string(name) + " must be a number");
  } else {
    return common::Error(std::string(name) + " must be a number");
  }
  if (x < min || x > max)
    return common::Error(std::string(name) + " " + msgfmt::Number(x) + " out of range " +
                         msgfmt::Number(min) + ".." + msgfmt::Number(max));
  return x;
}

namespace {

// The category of the errors that refuse a request outright (400), as against an
// action that failed (500).
class RefusalCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "refused"; }
  std::string message(int) const override { return "request refused"; }
};

const RefusalCategory& refusalCategory() {
  // Error categories compare by address, so isRefusal works only while every refusal refers to
  // this single instance.
  static const RefusalCategory c;
  return c;
}

}  // namespace

common::Error refusal(std::string message) {
  // The value 1 only has to be non-zero, the usual sign of an error; isRefusal looks at the
  // category alone.
  return common::Error(std::move(message), std::error_code(1, refusalCategory()));
}

bool isRefusal(const common::Error& err) { return err.Code().category() == refusalCategory(); }

common::Result<std::vector<std::string>> zones(const Params& p) {
  static const char* const message = "zones must be a non-empty array of zone names";
  const Json* v = member(p, "zones");
  if (!v || !v->is_array() || v->empty()) return common::Error(message);
  std::vector<std::string> names;
  // The views point at the strings inside p, which stay put during the loop. Views into names
  // would break when the vector grows and moves its strings.
  std::set<std::string_view> seen;
  for (const auto& e : *v) {
    if (!e.is_string() || e.get_ref<const std::string&>().empty()) return common::Error(message);
    // Repeats are skipped before the limit is tested, so 64 different names with duplicates pass
    // and only a 65th different name is refused.
    if (!seen.insert(e.get_ref<const std::string&>()).second) continue;
    if (names.size() == kMaxZones)
      return refusal("too many zones: at most " + std::to_string(kMaxZones) + " different names");
    names.push_back(e.get<std::string>());
  }
  return names;
}

Json zoneArray(const std::vector<std::string>& names) {
  Json a = Json::array();
  for (const auto& n : names) a.push_back(n);
  return a;
}

bool truthy(const Json* v) {
  if (!v) return false;
  // Anything not recognised below counts as off, including null, arrays and strings such as "True"
  // or " 1", since strings are compared exactly and untrimmed.
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    return s == "true" || s == "1";
  }
  return false;
}

std::string text(const Params& p, std::string_view name) {
  const Json* v = member(p, name);
  if (!v || !v->is_string()) return "";
  return std::string(trimSpace(v->get_ref<const std::string&>()));
}

std::string lowerAscii(std::string_view s) { return common::LowerASCII(std::string(s)); }

std::string_view trimSpace(std::string_view s) {
  // first == s.size() stands for "no visible character yet", and end is one past the last one
  // seen. For "  a b " they finish at 2 and 5, giving "a b" with its inner space kept. The result
  // is a view into s and must not outlive it.
  std::size_t first = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    long r;
    const std::size_t n = common::DecodeRune(s, i, r);
    if (!isSpaceRune(r)) {
      if (first == s.size()) first = i;
      end = i + n;
    }
    i += n;
  }
  return first == s.size() ? std::string_view() : s.substr(first, end - first);
}

ActionFn zoneValue(std::string name, double min, double max, std::string word, std::string command,
                   bool degrees) {
  std::vector<std::string> words;
  // An empty word must leave the list empty, which expect takes as "no word required".
  if (!word.empty()) words.push_back(std::move(word));
  return [=](hub::Hub& h, const Params& p) -> common::Result<Json> {
    // The value is checked before the zones, so a request with both wrong reports the value. The
    // number keeps its fraction in the command.
    auto v = degrees ? tempNum(h, p, name, min, max) : num(p, name, min, max);
    if (!v) return v.error();
    auto z = zones(p);
    if (!z) return z.error();
    return run(h, hub::Command(command, Json::array({*v, zoneArray(*z)})), words);
  };
}

ActionFn onOffZones(std::string on, std::string word, std::string off) {
  return [=](hub::Hub& h, const Params& p) -> common::Result<Json> {
    auto z = zones(p);
    if (!z) return z.error();
    // One command carries the whole zone list, unlike holdEach, so there is a single reply to
    // judge. A missing "on" selects the off command.
    return run(h, hub::Command(truthy(member(p, "on")) ? on : off, zoneArray(*z)), {word});
  };
}

}  // namespace server
