// A small JSON reader and writer for the metadata some formats keep as
// JSON text. The reader takes text from outside: it is strict (RFC 8259,
// UTF-8, no trailing commas, no name twice in one object), nests at most 32
// deep and keeps at most as many values as the text has bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ipconv {

struct JsonMember;

struct JsonValue {
  enum Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;                 // kString; kNumber: as written
  std::vector<JsonValue> items;     // kArray
  std::vector<JsonMember> members;  // kObject, in their order

  // The member named `name` of an object, or null.
  const JsonValue* member(std::string_view name) const;
  // A number that is a non-negative integer up to `max`, as written.
  bool unsigned_integer(std::uint64_t max, std::uint64_t* value) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Parses `text` whole; false, with `*error` ("at byte N: why"), when it is
// not one JSON value.
bool json_parse(std::string_view text, JsonValue* value, std::string* error);

// `text` as a JSON string, quoted, with what must be escaped escaped.
void json_append_string(std::string* out, std::string_view text);

}  // namespace ipconv
