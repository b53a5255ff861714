// Validating compactor for JSON text received from outside. It follows the usual
// grammar (RFC 8259), and mends what the grammar lets through but our JSON must
// not carry: a byte that is not part of valid UTF-8 in a string becomes U+FFFD, and
// so does a \u escape of half a surrogate pair, so that one bad name costs that
// name and not the whole reply (a tree cannot be built from such text).

#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/msgfmt.hpp"
#include "common/utf8.hpp"

namespace jsonc {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The value of the four hex digits of a \u escape at s[0] ("\uXXXX"); -1 when
// s does not start with a complete one.
long escapeValue(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    if (!isHex(s[k])) return -1;
    v = v * 16 + hexValue(s[k]);
  }
  return v;
}

bool isHighSurrogate(long v) { return v >= 0xD800 && v <= 0xDBFF; }
bool isLowSurrogate(long v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Single-quoted form of a byte for fault descriptions: 'x', '\'', '"', '\n'.
std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = msgfmt::Quote(std::string_view(&c, 1));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

class Compactor {
 public:
  explicit Compactor(std::string_view in) : in_(in) { out_.reserve(in.size()); }

  // Compacts the whole input into out_; false with err_ set at the first fault.
  bool Run() {
    for (;;) {
      skipSpace();
      Step step;
      if (want_ == Want::CommaOrClose)
        step = afterValue();
      else if (want_ == Want::Key || want_ == Want::KeyOrClose)
        step = atKey();
      else
        step = atValue();
      if (step != Step::More) return step == Step::Done;
    }
  }

  // After Run: the compact text, or the description of the fault.
  std::string& out() { return out_; }
  const std::string& err() const { return err_; }

 private:
  enum class Want { Value, ValueOrClose, KeyOrClose, Key, CommaOrClose };
  enum class Step { More, Done, Failed };

  static Step ok(bool more) { return more ? Step::More : Step::Failed; }

  // Closes the innermost container with c.
  Step close(char c) {
    out_ += c;
    ++pos_;
    stack_.pop_back();
    want_ = Want::CommaOrClose;
    return Step::More;
  }

  // After a value: the end of the input at the top level, else a comma or the
  // innermost container's close.
  Step afterValue() {
    if (stack_.empty()) {
      if (pos_ < in_.size())
        return ok(fail("invalid character " + quoteChar(in_[pos_]) + " after top-level value"));
      return Step::Done;
    }
    const bool obj = stack_.back() == '{';
    if (pos_ >= in_.size()) return ok(eof());
    const char c = in_[pos_];
    if (c == ',') {
      out_ += c;
      ++pos_;
      want_ = obj ? Want::Key : Want::Value;
      return Step::More;
    }
    if (c == (obj ? '}' : ']')) return close(c);
    return ok(fail("invalid character " + quoteChar(c) +
                   (obj ? " after object key:value pair" : " after array element")));
  }

  // A member's key and its colon, or the close of an empty object.
  Step atKey() {
    if (pos_ >= in_.size()) return ok(eof());
    const char c = in_[pos_];
    if (want_ == Want::KeyOrClose && c == '}') return close(c);
    if (c != '"')
      return ok(fail("invalid character " + quoteChar(c) + " looking for beginning of object key string"));
    if (!string()) return Step::Failed;
    skipSpace();
    if (pos_ >= in_.size()) return ok(eof());
    if (in_[pos_] != ':') return ok(fail("invalid character " + quoteChar(in_[pos_]) + " after object key"));
    out_ += ':';
    ++pos_;
    want_ = Want::Value;
    return Step::More;
  }

  // A value, or the close of an empty array.
  Step atValue() {
    if (pos_ >= in_.size()) return ok(eof());
    const char c = in_[pos_];
    if (want_ == Want::ValueOrClose && c == ']') return close(c);
    if (c == '{' || c == '[') {
      if (stack_.size() >= kMaxDepth) return ok(fail("exceeded max depth"));
      stack_.push_back(c);
      out_ += c;
      ++pos_;
      want_ = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
      return Step::More;
    }
    bool read;
    if (c == '"')
      read = string();
    else if (c == '-' || isDigit(c))
      read = number();
    else if (c == 't' || c == 'f' || c == 'n')
      read = literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
    else
      read = fail("invalid character " + quoteChar(c) + " looking for beginning of value");
    want_ = Want::CommaOrClose;
    return ok(read);
  }

  static constexpr std::size_t kMaxDepth = 10000;

  void skipSpace() {
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
  }
  bool fail(std::string msg) {
    err_ = std::move(msg);
    return false;
  }
  bool eof() { return fail("unexpected end of JSON input"); }

  bool string() {
    out_ += '"';
    ++pos_;
    while (pos_ < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        out_ += '"';
        ++pos_;
        return true;
      }
      if (c < 0x20)
        return fail("invalid character " + quoteChar(static_cast<char>(c)) + " in string literal");
      if (c == '\\') {
        if (pos_ + 1 >= in_.size()) return eof();
        char e = in_[pos_ + 1];
        if (e == 'u') {
          for (std::size_t k = 2; k < 6; ++k) {
            if (pos_ + k >= in_.size()) return eof();
            if (!isHex(in_[pos_ + k]))
              return fail("invalid character " + quoteChar(in_[pos_ + k]) +
                          " in \\u hexadecimal character escape");
          }
          // A surrogate escape stands only as the first half of a pair followed
          // by its second half.
          const long v = escapeValue(in_.substr(pos_));
          if (isHighSurrogate(v) && isLowSurrogate(escapeValue(in_.substr(pos_ + 6)))) {
            out_.append(in_.substr(pos_, 12));
            pos_ += 12;
          } else if (isHighSurrogate(v) || isLowSurrogate(v)) {
            out_ += "\\ufffd";
            pos_ += 6;
          } else {
            out_.append(in_.substr(pos_, 6));
            pos_ += 6;
          }
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
          return fail("invalid character " + quoteChar(e) + " in string escape code");
        out_.append(in_.substr(pos_, 2));
        pos_ += 2;
        continue;
      }
      if (c == '<' || c == '>' || c == '&') {
        out_ += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
        ++pos_;
        continue;
      }
      if (c == 0xE2 && pos_ + 2 < in_.size() && static_cast<unsigned char>(in_[pos_ + 1]) == 0x80 &&
          (static_cast<unsigned char>(in_[pos_ + 2]) & ~1u) == 0xA8) {
        out_ += (static_cast<unsigned char>(in_[pos_ + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
        pos_ += 3;
        continue;
      }
      if (c < 0x80) {
        out_ += static_cast<char>(c);
        ++pos_;
        continue;
      }
      long rune;
      const std::size_t n = common::DecodeRune(in_, pos_, rune);
      if (rune < 0)
        out_ += "\xEF\xBF\xBD";  // U+FFFD
      else
        out_.append(in_.substr(pos_, n));
      pos_ += n;
    }
    return eof();
  }

  bool number() {
    std::size_t start = pos_;
    auto digits = [&](const char* where) {
      if (pos_ >= in_.size()) return eof();
      if (!isDigit(in_[pos_])) return fail("invalid character " + quoteChar(in_[pos_]) + " " + where);
      while (pos_ < in_.size() && isDigit(in_[pos_])) ++pos_;
      return true;
    };
    if (in_[pos_] == '-') ++pos_;
    if (pos_ < in_.size() && in_[pos_] == '0') {
      ++pos_;
    } else if (!digits("in numeric literal")) {
      return false;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!digits("after decimal point in numeric literal")) return false;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits("in exponent of numeric literal")) return false;
    }
    out_.append(in_.substr(start, pos_ - start));
    return true;
  }

  bool literal(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (pos_ + k >= in_.size()) return eof();
      if (in_[pos_ + k] != word[k])
        return fail("invalid character " + quoteChar(in_[pos_ + k]) + " in literal " + std::string(word) +
                    " (expecting " + quoteChar(word[k]) + ")");
    }
    out_.append(word);
    pos_ += word.size();
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string out_;
  std::string err_;
  Want want_ = Want::Value;
  std::vector<char> stack_;  // open containers: '{' or '['
};

}  // namespace

common::Result<std::string> Compact(std::string_view raw) {
  Compactor c(raw);
  if (!c.Run()) return common::Error(c.err());
  return std::move(c.out());
}

}  // namespace jsonc
