// A small strict JSON reader and a string writer.
#include "base/json.h"

#include <cstdlib>
#include <unordered_set>

#include "text/codepage.h"

namespace ipconv {
namespace {

constexpr int kMaxDepth = 32;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool parse(JsonValue* value, std::string* error) {
    skip_space();
    if (!value_at(value, 0)) {
      *error = "at byte " + std::to_string(at_) + ": " + why_;
      return false;
    }
    skip_space();
    if (at_ != text_.size()) {
      *error = "at byte " + std::to_string(at_) + ": text after the value";
      return false;
    }
    return true;
  }

 private:
  bool fail(const char* why) {
    why_ = why;
    return false;
  }
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return fail("not a JSON value");
    at_ += word.size();
    return true;
  }

  bool value_at(JsonValue* value, int depth) {
    if (depth > kMaxDepth) return fail("values nested too deep");
    if (at_ >= text_.size()) return fail("the text ends where a value should be");
    switch (text_[at_]) {
      case '{':
        return object(value, depth);
      case '[':
        return array(value, depth);
      case '"':
        value->kind = JsonValue::kString;
        return string(&value->text);
      case 't':
        value->kind = JsonValue::kBool;
        value->boolean = true;
        return literal("true");
      case 'f':
        value->kind = JsonValue::kBool;
        return literal("false");
      case 'n':
        value->kind = JsonValue::kNull;
        return literal("null");
      default:
        return number(value);
    }
  }

  bool object(JsonValue* value, int depth) {
    value->kind = JsonValue::kObject;
    ++at_;
    skip_space();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    // Readers disagree on a name given twice (the first or the last wins),
    // so an object that does it means nothing for sure.
    std::unordered_set<std::string> names;
    for (;;) {
      skip_space();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("a member without a quoted name");
      const std::size_t name_at = at_;
      std::string name;
      if (!string(&name)) return false;
      if (!names.insert(name).second) {
        at_ = name_at;
        return fail("a member whose name an earlier member of its object has");
      }
      skip_space();
      if (at_ >= text_.size() || text_[at_] != ':') return fail("no ':' after a member's name");
      ++at_;
      skip_space();
      value->members.push_back({std::move(name), JsonValue{}});
      if (!value_at(&value->members.back().value, depth + 1)) return false;
      skip_space();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return true;
      }
      return fail("neither ',' nor '}' after a member");
    }
  }

  bool array(JsonValue* value, int depth) {
    value->kind = JsonValue::kArray;
    ++at_;
    skip_space();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      value->items.emplace_back();
      if (!value_at(&value->items.back(), depth + 1)) return false;
      skip_space();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return true;
      }
      return fail("neither ',' nor ']' after an item");
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(std::uint32_t* unit) {
    if (text_.size() - at_ < 4) return fail("a \\u escape cut short");
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(text_[at_++]);
      if (digit < 0) return fail("a \\u escape that is not four hex digits");
      *unit = *unit << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  static void append_utf8(std::string* out, std::uint32_t c) {
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (c >> 18));
      *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  bool string(std::string* out) {
    ++at_;  // the opening quote
    const std::size_t start = at_;
    for (;;) {
      if (at_ >= text_.size()) return fail("a string without its closing quote");
      const char c = text_[at_];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        *out += c;
        ++at_;
        continue;
      }
      if (++at_ >= text_.size()) return fail("an escape cut short");
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          std::uint32_t unit;
          if (!hex4(&unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("a lone low surrogate");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low;
            if (text_.substr(at_, 2) != "\\u") return fail("a lone high surrogate");
            at_ += 2;
            if (!hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("a lone high surrogate");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default:
          return fail("an unknown escape");
      }
    }
    if (!utf8_is_well_formed(text_.substr(start, at_ - start)))
      return fail("a string not in UTF-8");
    ++at_;
    return true;
  }

  bool number(JsonValue* value) {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return fail("not a JSON value");
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return fail("a number without digits after its point");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return fail("a number without digits in its exponent");
    }
    value->kind = JsonValue::kNumber;
    value->text.assign(text_.substr(start, at_ - start));
    value->number = std::strtod(value->text.c_str(), nullptr);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  const char* why_ = "";
};

}  // namespace

const JsonValue* JsonValue::member(std::string_view name) const {
  if (kind != kObject) return nullptr;
  for (const JsonMember& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

bool JsonValue::unsigned_integer(std::uint64_t max, std::uint64_t* value) const {
  if (kind != kNumber || text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (digit > max || v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool json_parse(std::string_view text, JsonValue* value, std::string* error) {
  *value = JsonValue{};
  return Parser(text).parse(value, error);
}

void json_append_string(std::string* out, std::string_view text) {
  *out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (byte < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      *out += "\\u00";
      *out += kHex[byte >> 4];
      *out += kHex[byte & 15];
    } else {
      *out += c;
    }
  }
  *out += '"';
}

}  // namespace ipconv
