#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/text.h"

namespace dovrik::base {
namespace {

class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  StrictBuilder(Json& root, int max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Level& level = stack_.back();
    if (!level.keys.insert(k).second) return fail("the key \"" + k + "\" occurs twice");
    level.pending_key = k;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    (void)position;
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Level {
    Json* value;
    std::unordered_set<std::string> keys;
    std::string pending_key;
  };

  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[stack_.back().pending_key];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& v) {
    if (static_cast<int>(stack_.size()) + 1 > max_depth_)
      return fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
    Json* at = place(std::move(v));
    stack_.push_back(Level{at, {}, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  int max_depth_;
  std::vector<Level> stack_;
  std::string error_;
};

// Where a text's decoded bytes go.
struct NoText {
  void append(const char*, std::size_t) {}
  void put(char) {}
};
struct IntoString {
  std::string& text;
  void append(const char* p, std::size_t n) { text.append(p, n); }
  void put(char c) { text += c; }
};
// Over the text being read, behind the reading: a decoded text is never longer than its JSON form.
struct AtFront {
  char* at;
  void append(const char* p, std::size_t n) {
    std::memmove(at, p, n);
    at += n;
  }
  void put(char c) { *at++ = c; }
};

// A text value read but not yet decoded: its empty string in the tree (the tree's strings stay where they
// are while their values move) and its JSON form from the opening quote.
struct LongText {
  std::string* slot;
  std::size_t at;
  std::size_t length;  // of its JSON form
};

// A text at least this long is decoded once the whole value has read.
constexpr std::size_t kLongText = 64 * 1024;

// A strict reader that builds the value in one pass. It takes only what the checked reader below takes,
// with the same result; on anything else it gives up and the checked reader gives the answer and its
// error text, so both readers always agree. Given `long_texts`, long text values are checked but left empty
// and noted there, for the caller to decode.
class FastReader {
 public:
  FastReader(std::string_view text, int max_depth, std::vector<LongText>* long_texts = nullptr)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth),
        long_texts_(long_texts) {}

  bool read(Json& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

  // The text whose opening quote is at `at`, already checked, decoded into `out`.
  void decode(std::size_t at, std::string& out) {
    p_ = begin_ + at;
    (void)string(out);
  }
  // The same, decoded over the start of the text being read; answers the decoded length.
  std::size_t decode_at_front(std::size_t at, char* front) {
    p_ = begin_ + at + 1;
    const char* start = p_;
    AtFront out{front};
    (void)skip_plain();
    out.append(start, static_cast<std::size_t>(p_ - start));
    (void)escaped_rest(out);
    return static_cast<std::size_t>(out.at - front);
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  static constexpr std::uint64_t kHighs = 0x8080808080808080ull;

  static bool has_zero(std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; }
  // Whether any byte is a quote, a backslash, a control or not ASCII.
  static bool word_is_special(std::uint64_t w) {
    return (w & kHighs) != 0 || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\')) ||
           ((w - kOnes * 0x20) & ~w & kHighs) != 0;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value(Json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        if (long_texts_ != nullptr) {
          const char* quote = p_;
          if (static_cast<std::size_t>(closing_quote_bound(p_ + 1) - p_) >= kLongText) {
            if (!skip_string()) return false;
            out = Json(std::string());
            long_texts_->push_back(LongText{&out.get_ref<std::string&>(), static_cast<std::size_t>(quote - begin_),
                                            static_cast<std::size_t>(p_ - quote)});
            return true;
          }
        }
        std::string text;
        if (!string(text)) return false;
        out = Json(std::move(text));
        return true;
      }
      case 't': return word("true", Json(true), out);
      case 'f': return word("false", Json(false), out);
      case 'n': return word("null", Json(nullptr), out);
      default: return number(out);
    }
  }

  bool word(std::string_view literal, Json&& v, Json& out) {
    if (static_cast<std::size_t>(end_ - p_) < literal.size() || std::string_view(p_, literal.size()) != literal)
      return false;
    p_ += literal.size();
    out = std::move(v);
    return true;
  }

  bool object(Json& out, int depth) {
    if (depth > max_depth_ || depth > kDeepest) return false;
    ++p_;
    out = Json::object();
    // The object's own list copies its members when it grows (its keys are const), so they gather here and
    // move in once their number is known: a long text is never copied.
    std::vector<std::pair<std::string, Json>> members;
    // Small objects are searched in place; a large one keeps its keys in a set so that reading stays linear.
    std::unordered_set<std::string> seen;
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      if (members.size() < kFewKeys) {
        for (const auto& [k, v] : members)
          if (k == key) return false;
        if (members.size() + 1 == kFewKeys)
          for (const auto& [k, v] : members) seen.insert(k);
        if (members.size() + 1 == kFewKeys) seen.insert(key);
      } else if (!seen.insert(key).second) {
        return false;
      }
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      Json v;
      if (!value(v, depth)) return false;
      members.emplace_back(std::move(key), std::move(v));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        auto& object = out.get_ref<Json::object_t&>();
        object.reserve(members.size());
        for (auto& [name, member] : members) object.emplace_back(std::move(name), std::move(member));
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  bool array(Json& out, int depth) {
    if (depth > max_depth_ || depth > kDeepest) return false;
    ++p_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      Json v;
      if (!value(v, depth)) return false;
      items.push_back(std::move(v));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  bool number(Json& out) {
    const char* start = p_;
    bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    auto digit = [this] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
    if (!digit()) return false;
    if (*p_ == '0') ++p_;
    else
      while (digit()) ++p_;
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    // Integers too large for 64 bits and floats out of range are left to the checked reader.
    if (integer && negative) {
      std::int64_t v = 0;
      auto [at, error] = std::from_chars(start, p_, v);
      if (error != std::errc() || at != p_) return false;
      out = Json(v);
    } else if (integer) {
      std::uint64_t v = 0;
      auto [at, error] = std::from_chars(start, p_, v);
      if (error != std::errc() || at != p_) return false;
      out = Json(v);
    } else {
      double v = 0;
      auto [at, error] = std::from_chars(start, p_, v);
      if (error != std::errc() || at != p_ || !std::isfinite(v)) return false;
      out = Json(v);
    }
    return true;
  }

  // Moves past plain text (ASCII without quotes, backslashes or controls, and well-formed UTF-8) to the
  // first quote or backslash; false on a control byte, bad UTF-8 or the end of the text.
  bool skip_plain() {
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (word_is_special(w)) break;
        p_ += 8;
      }
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\') return true;
      if (c < 0x20) return false;
      if (c < 0x80) {
        ++p_;
        continue;
      }
      if (!utf8_sequence()) return false;
    }
  }

  bool utf8_sequence() {
    auto at = [this](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto c = at(0);
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if (c == 0xE0) more = 2, low = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) more = 2;
    else if (c == 0xED) more = 2, high = 0x9F;
    else if (c == 0xF0) more = 3, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) more = 3;
    else if (c == 0xF4) more = 3, high = 0x8F;
    else return false;
    if (end_ - p_ <= more) return false;
    if (at(1) < low || at(1) > high) return false;
    for (int i = 2; i <= more; ++i)
      if (at(i) < 0x80 || at(i) > 0xBF) return false;
    p_ += more + 1;
    return true;
  }

  // At the opening quote; the text is copied once, in one allocation where it has no escapes.
  bool string(std::string& out) {
    ++p_;
    const char* start = p_;
    if (!skip_plain()) return false;
    if (*p_ == '"') {
      out.assign(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    out.reserve(static_cast<std::size_t>(closing_quote_bound(p_) - start));
    out.assign(start, static_cast<std::size_t>(p_ - start));
    IntoString into{out};
    return escaped_rest(into);
  }

  // At the opening quote: checks the text and moves past it.
  bool skip_string() {
    ++p_;
    if (!skip_plain()) return false;
    NoText none;
    return escaped_rest(none);
  }

  // At a backslash or the closing quote, the plain text before it given to `out`: the rest of the text.
  template <class Out>
  bool escaped_rest(Out& out) {
    for (;;) {
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      // A backslash.
      if (end_ - p_ < 2) return false;
      char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': out.put('"'); break;
        case '\\': out.put('\\'); break;
        case '/': out.put('/'); break;
        case 'b': out.put('\b'); break;
        case 'f': out.put('\f'); break;
        case 'n': out.put('\n'); break;
        case 'r': out.put('\r'); break;
        case 't': out.put('\t'); break;
        case 'u':
          if (!unicode_escape(out)) return false;
          break;
        default: return false;
      }
      const char* plain = p_;
      if (!skip_plain()) return false;
      out.append(plain, static_cast<std::size_t>(p_ - plain));
    }
  }

  // Where the text's closing quote stands at the latest: the decoded text is never longer than this.
  const char* closing_quote_bound(const char* from) const {
    const char* q = from;
    while (q < end_) {
      const void* hit = std::memchr(q, '"', static_cast<std::size_t>(end_ - q));
      if (hit == nullptr) return end_;
      q = static_cast<const char*>(hit);
      std::size_t slashes = 0;
      for (const char* b = q; b > from && b[-1] == '\\'; --b) ++slashes;
      if (slashes % 2 == 0) return q;
      ++q;
    }
    return end_;
  }

  bool hex4(std::uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = p_[i];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    p_ += 4;
    return true;
  }

  template <class Out>
  bool unicode_escape(Out& out) {
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    std::string bytes;
    append_utf8(bytes, static_cast<char32_t>(code));
    out.append(bytes.data(), bytes.size());
    return true;
  }

  static constexpr std::size_t kFewKeys = 16;
  // This reader recurses; deeper texts go to the checked reader, which keeps its own stack.
  static constexpr int kDeepest = 512;

  const char* begin_;
  const char* p_;
  const char* end_;
  int max_depth_;
  std::vector<LongText>* long_texts_;
};

std::expected<Json, JsonError> parse_checked(std::string_view text, int max_depth) {
  Json root;
  StrictBuilder builder(root, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return std::unexpected(JsonError{ex.what()});
  }
  if (!ok) return std::unexpected(JsonError{builder.error().empty() ? "not valid JSON" : builder.error()});
  return root;
}

}  // namespace

std::expected<Json, JsonError> parse_json_strict(std::string_view text, int max_depth) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return std::unexpected(JsonError{"a byte-order mark stands before the value"});
  Json fast;
  if (FastReader(text, max_depth).read(fast)) return fast;
  return parse_checked(text, max_depth);
}

std::expected<Json, JsonError> parse_json_strict_taking(std::string text, int max_depth) {
  if (text.starts_with("\xEF\xBB\xBF")) return parse_json_strict(text, max_depth);
  std::vector<LongText> long_texts;
  Json fast;
  FastReader reader(text, max_depth, &long_texts);
  if (!reader.read(fast)) return parse_checked(text, max_depth);
  if (long_texts.empty()) return fast;
  auto longest = std::max_element(long_texts.begin(), long_texts.end(),
                                  [](const LongText& a, const LongText& b) { return a.length < b.length; });
  // The longest keeps the buffer only where it fills at least half of it; the others are copied out first,
  // before it is decoded over them.
  bool keeps_buffer = longest->length * 2 >= text.size();
  for (auto it = long_texts.begin(); it != long_texts.end(); ++it)
    if (it != longest || !keeps_buffer) reader.decode(it->at, *it->slot);
  if (keeps_buffer) {
    text.resize(reader.decode_at_front(longest->at, text.data()));
    *longest->slot = std::move(text);
  }
  return fast;
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace dovrik::base
