// Validating compactor for JSON text received from outside. It follows the usual
// grammar (RFC 8259), and mends what the grammar lets through but our JSON must
// not carry: a byte that is not part of valid UTF-8 in a string becomes U+FFFD, and
// so does a \u escape of half a surrogate pair, so that one bad name costs that
// name and not the whole reply (a tree cannot be built from such text).

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/msgfmt.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace jsonc {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return common::HexValue(c) >= 0; }

// The value of the four hex digits of a \u escape at s[0] ("\uXXXX"); -1 when
// s does not start with a complete one.
long escapeValue(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    if (!isHex(s[k])) return -1;
    v = v * 16 + common::HexValue(s[k]);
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

// The UTF-8 text of a string literal as the compactor writes it (quotes included):
// every escape in it is one the grammar allows, and a \u escape of a surrogate is
// always the first half of a pair.
std::string decodeLiteral(std::string_view lit) {
  std::string out;
  out.reserve(lit.size());
  for (std::size_t i = 1; i + 1 < lit.size(); ++i) {
    const char c = lit[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = lit[++i];
    if (e != 'u') {
      out += e == 'b' ? '\b' : e == 'f' ? '\f' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      continue;
    }
    long cp = escapeValue(lit.substr(i - 1));
    i += 4;
    if (isHighSurrogate(cp)) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (escapeValue(lit.substr(i + 1)) - 0xDC00);
      i += 6;
    }
    common::AppendRune(out, cp);
  }
  return out;
}

// The value of a number as the compactor accepted it, as a parser gives it: a
// whole number that fits 64 bits as one, else a double; nullopt beyond a double.
std::optional<Json> numberValue(std::string_view text, bool asDouble) {
  const char* end = text.data() + text.size();
  if (!asDouble && text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t i = 0;
    if (auto [p, ec] = std::from_chars(text.data(), end, i); ec == std::errc() && p == end) return Json(i);
    std::uint64_t u = 0;
    if (auto [p, ec] = std::from_chars(text.data(), end, u); ec == std::errc() && p == end) return Json(u);
  }
  // strtod reads '.' as the decimal point: the program never changes its locale.
  const double d = std::strtod(std::string(text).c_str(), nullptr);
  if (!std::isfinite(d)) return std::nullopt;
  return Json(d);
}

// The decoded tree of the text the compactor writes, built as it goes. Sorted: the
// form of request parameters (numbers as doubles, members in ascending name order,
// the last of equal names winning); otherwise members in their order and numbers
// typed as a parser types them.
class TreeBuilder {
 public:
  explicit TreeBuilder(bool sorted) : sorted_(sorted) {}

  bool Sorted() const { return sorted_; }
  void Open(bool object) {
    Frame f;
    f.Object = object;
    if (!object) f.Value = Json::array();
    stack_.push_back(std::move(f));
  }
  void Key(std::string key) { stack_.back().Key = std::move(key); }
  void Add(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& f = stack_.back();
    if (!f.Object)
      f.Value.get_ref<Json::array_t&>().push_back(std::move(v));
    else if (sorted_)
      f.Members[std::move(f.Key)] = std::move(v);
    else
      f.Value[std::move(f.Key)] = std::move(v);
  }
  void Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.Object && sorted_) {
      Json::object_t members;
      auto& list = static_cast<Json::object_t::Container&>(members);
      list.reserve(f.Members.size());
      for (auto& [k, v] : f.Members) list.emplace_back(k, std::move(v));
      f.Value = Json(std::move(members));
    } else if (f.Object && f.Value.is_null()) {
      f.Value = Json::object();
    }
    Add(std::move(f.Value));
  }
  Json Take() { return std::move(root_); }

 private:
  struct Frame {
    bool Object = false;
    Json Value;                           // an array, or an object in member order
    std::map<std::string, Json> Members;  // a sorted object's members
    std::string Key;                      // the member whose value comes next
  };
  const bool sorted_;
  std::vector<Frame> stack_;
  Json root_;
};

class Compactor {
 public:
  // With a tree, the value is also decoded into it as it is read.
  explicit Compactor(std::string_view in, TreeBuilder* tree = nullptr) : in_(in), tree_(tree) {
    out_.reserve(in.size());
  }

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
  // After Run with a tree: false when a number in the text lies beyond a double, so
  // that the tree lacks it.
  bool treeWhole() const { return treeWhole_; }

 private:
  enum class Want { Value, ValueOrClose, KeyOrClose, Key, CommaOrClose };
  enum class Step { More, Done, Failed };

  static Step ok(bool more) { return more ? Step::More : Step::Failed; }

  // Closes the innermost container with c.
  Step close(char c) {
    out_ += c;
    ++pos_;
    stack_.pop_back();
    if (tree_) tree_->Close();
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
    const std::size_t from = out_.size();
    if (!string()) return Step::Failed;
    if (tree_) tree_->Key(decodeLiteral(std::string_view(out_).substr(from)));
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
      if (tree_) tree_->Open(c == '{');
      want_ = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
      return Step::More;
    }
    bool read;
    const std::size_t from = out_.size();
    if (c == '"')
      read = string();
    else if (c == '-' || isDigit(c))
      read = number();
    else if (c == 't' || c == 'f' || c == 'n')
      read = literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
    else
      read = fail("invalid character " + quoteChar(c) + " looking for beginning of value");
    want_ = Want::CommaOrClose;
    if (read && tree_) read = addScalar(c, std::string_view(out_).substr(from));
    return ok(read);
  }

  static constexpr std::size_t kMaxDepth = 10000;

  // Adds the value just written (its compact text) to the tree. In the sorted form a
  // number beyond a double is a fault; otherwise the tree just lacks it.
  bool addScalar(char first, std::string_view text) {
    if (first == '"') {
      tree_->Add(decodeLiteral(text));
    } else if (first == 't' || first == 'f') {
      tree_->Add(first == 't');
    } else if (first == 'n') {
      tree_->Add(nullptr);
    } else if (auto v = numberValue(text, tree_->Sorted())) {
      tree_->Add(std::move(*v));
    } else if (tree_->Sorted()) {
      return fail("number " + std::string(text) + " is beyond the range of a double");
    } else {
      treeWhole_ = false;
      tree_->Add(nullptr);
    }
    return true;
  }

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
            // Request parameters are refused rather than mended.
            if (tree_ && tree_->Sorted())
              return fail("invalid \\u escape " + std::string(in_.substr(pos_, 6)) +
                          ": half of a surrogate pair");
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
  TreeBuilder* tree_;
  bool treeWhole_ = true;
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

common::Result<Decoded> CompactDecoded(std::string_view raw) {
  TreeBuilder tree(false);
  Compactor c(raw, &tree);
  if (!c.Run()) return common::Error(c.err());
  Decoded d{std::move(c.out()), c.treeWhole() ? tree.Take() : Json()};
  return d;
}

common::Result<Json> DecodeSorted(std::string_view raw) {
  TreeBuilder tree(true);
  Compactor c(raw, &tree);
  if (!c.Run()) return common::Error(c.err());
  return tree.Take();
}

}  // namespace jsonc
