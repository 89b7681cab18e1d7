// Reader of MaxMind DB files; the layout is drawn in the header.
#include "mmdb/mmdb_reader.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "location/place_split.h"
#include "mmdb/mmdb_data.h"
#include "text/codepage.h"
#include "text/fields.h"
#include "text/text.h"

namespace ipconv {
namespace {

constexpr std::string_view kMarker = "\xAB\xCD\xEFMaxMind.com";
constexpr std::uint32_t kSeparatorSize = 16;

// A leaf's texts, NUL-terminated, owned by the state, and their number
// (IpRecord's text_key: the records whose texts are those share it).
struct Texts {
  const char* country;
  const char* area;
  bool country_found;  // some country path leads to a value
  bool area_found;
  std::uint32_t key;
  const Location* location;  // of the fields; null for texts chosen by paths
  bool record_left_out;      // its record was past the bound
};

// Where a path first found nothing: the value it stood on (a map, mostly)
// and the keys that led there.
struct PathMiss {
  bool found = false;   // the path led to a value in some record
  bool seen = false;    // a miss is recorded
  std::string reached;  // "country.names"; empty at the top
  std::uint32_t offset = 0;
};

struct Path {
  std::vector<std::string> keys;
};

constexpr std::uint32_t kMissing = UINT32_MAX;

struct MmdbState {
  MmdbTextChoice choice;
  std::vector<Path> country_paths;
  std::vector<Path> area_paths;
  // Of the fields: the paths of each field, tried in order (numbered after
  // the country and area paths), and whether they were chosen (--field),
  // so that one that leads to no text is refused, not passed over.
  struct FieldPath {
    Field field;
    Path path;
    std::string text;
    bool chosen;
  };
  std::vector<FieldPath> field_paths;
  std::vector<std::string> languages;  // the metadata's
  std::deque<Location> locations;      // of the fields, per data offset
  std::deque<std::string> made;        // texts made of them: codes, the two texts, records
  std::uint64_t record_bytes = 0;
  std::uint64_t without_record = 0;
  bool fields_found = false;  // some record gave a field or a text
  bool names_found = false;   // ... a name, in the language chosen
  IpDatabase* db = nullptr;  // the object this is the state of
  // The file.
  std::uint32_t node_count = 0;
  std::uint32_t record_size = 0;
  std::uint32_t node_bytes = 0;
  MmdbSection data;
  std::uint64_t ipv4_root = 0;  // a record value: the IPv4 part
  bool ipv6_data = false;       // data outside the IPv4 part: the IPv6 part is walked
  // The walk, the IPv4 part first, then the IPv6 tree when it holds data
  // of its own: nodes still to visit with the addresses they cover. A leaf
  // is a record of data or of none; `zero_path` marks the nodes above ::/96.
  struct Pending {
    std::uint64_t record;
    Uint128 start;
    Uint128 last;
    int depth;
    bool zero_path;
    bool leaf;  // taken as it is, without going down
  };
  std::vector<Pending> stack;
  std::uint64_t budget = 0;  // node visits left
  bool ipv6_tree = false;
  Family family = Family::kIpv4;  // of the part being walked
  // A range found but not yet handed out, to join it with the next if they
  // have the same data.
  bool have_next = false;
  Uint128 next_start = 0;
  Uint128 next_end = 0;
  std::uint64_t next_record = 0;
  // What the paths found, so that every value is looked at once however
  // many records lead to it: each step of a path from a value (its offset,
  // the path, the step) to the value it leads to; the text of every value
  // a path ends at; the texts per data offset a record leads to (pointers
  // followed); joined texts by the values they join. The work of a file is
  // thus at most (keys in all paths + 33) times its size, and the joined
  // texts are held to kJoinedTextsPerByte bytes per byte of the file. Each
  // pair of texts made carries a key (text_key), so that a consumer takes
  // them once, however many records and values lead to them.
  std::unordered_map<std::uint64_t, std::uint32_t> steps;
  std::unordered_map<std::uint32_t, std::string> value_texts;
  std::unordered_map<std::uint32_t, Texts> texts;
  // A number for each pair of texts made (each text is made once, so equal
  // pointers are the same texts): the key of every record that has them.
  std::unordered_map<TextPointers, std::uint32_t, TextPointersHash> text_keys;
  std::unordered_map<std::string, std::string> joined;
  std::uint64_t joined_bytes = 0;
  MmdbChecker checker;
  // What the paths found, over the ranges handed out.
  std::vector<PathMiss> misses;  // per path: the country paths, then the area paths
  std::uint64_t data_ranges = 0;
  std::uint64_t without_country = 0;
  std::uint64_t without_area = 0;
  std::vector<std::pair<std::string, std::string>> metadata;  // for a person
};

constexpr std::uint64_t kJoinedTextsPerByte = 4;

MmdbState* state_of(const IpDatabase* db) { return static_cast<MmdbState*>(db->priv); }

// A choice of paths that leads to something that is not a text: the file
// is sound, the options asked for what it lacks.
bool fail_choice(MmdbState* s, std::string why) {
  return ip_database_fail(s->db, std::move(why), {}, false);
}

std::uint64_t record_at(const IpDatabase* db, const MmdbState* s, std::uint32_t node, int side) {
  const std::uint8_t* p = db->data + std::uint64_t{node} * s->node_bytes;
  switch (s->record_size) {
    case 24:
      p += side * 3;
      return (std::uint64_t{p[0]} << 16) | (p[1] << 8) | p[2];
    case 28:
      if (side == 0) return (std::uint64_t{p[3] & 0xF0u} << 20) | (p[0] << 16) | (p[1] << 8) | p[2];
      return (std::uint64_t{p[3] & 0x0Fu} << 24) | (p[4] << 16) | (p[5] << 8) | p[6];
    default:
      p += side * 4;
      return (std::uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }
}

bool is_index(const std::string& key, std::uint32_t* index) {
  if (key.empty() || key.size() > 9) return false;
  std::uint32_t value = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  *index = value;
  return true;
}

// The value one step down from the value at `offset` (pointers followed):
// the element `key` of a map or an array; kMissing when there is none.
bool step_down(MmdbState* s, std::uint32_t offset, const std::string& key, std::uint32_t* to,
               std::string* error) {
  *to = kMissing;
  MmdbField field;
  if (!mmdb_field(s->data, offset, &field, error)) return false;
  std::uint32_t at = field.payload;
  std::uint32_t index;
  if (field.type == kMmdbMap) {
    for (std::uint32_t i = 0; i < field.size; ++i) {
      MmdbField name;
      if (!mmdb_field(s->data, at, &name, error)) return false;
      if (name.type != kMmdbString) {
        *error = "a map key that is not a string at data offset " + std::to_string(at);
        return false;
      }
      at = name.after;
      if (mmdb_string(s->data, name) == key) return mmdb_resolve(s->data, at, to, error);
      if (!mmdb_skip(s->data, at, &at, error)) return false;
    }
  } else if (field.type == kMmdbArray && is_index(key, &index) && index < field.size) {
    for (std::uint32_t i = 0; i < index; ++i) {
      if (!mmdb_skip(s->data, at, &at, error)) return false;
    }
    return mmdb_resolve(s->data, at, to, error);
  }
  return true;
}

// A number or a boolean as text; false for any other type.
bool number_text(const MmdbSection& data, const MmdbField& field, std::string* out) {
  const std::uint8_t* p = data.data + field.payload;
  switch (field.type) {
    case kMmdbUint16:
    case kMmdbUint32:
    case kMmdbUint64: {
      std::uint64_t value = 0;
      for (std::uint32_t i = 0; i < field.size; ++i) value = (value << 8) | p[i];
      *out = std::to_string(value);
      return true;
    }
    case kMmdbUint128: {
      // Decimal digits of a number up to 128 bits, by long division.
      std::uint8_t bytes[16] = {};
      for (std::uint32_t i = 0; i < field.size; ++i) bytes[16 - field.size + i] = p[i];
      std::string digits;
      bool zero = false;
      while (!zero) {
        std::uint32_t rest = 0;
        zero = true;
        for (std::uint8_t& byte : bytes) {
          const std::uint32_t value = (rest << 8) | byte;
          byte = static_cast<std::uint8_t>(value / 10);
          rest = value % 10;
          zero = zero && byte == 0;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + rest));
      }
      *out = digits;
      return true;
    }
    case kMmdbInt32: {
      std::uint32_t value = 0;
      for (std::uint32_t i = 0; i < field.size; ++i) value = (value << 8) | p[i];
      // A shorter number is its value's low bytes; only four bytes carry a sign.
      *out = field.size == 4 ? std::to_string(static_cast<std::int32_t>(value))
                             : std::to_string(value);
      return true;
    }
    case kMmdbBoolean:
      *out = field.size != 0 ? "true" : "false";
      return true;
    case kMmdbDouble:
    case kMmdbFloat: {
      std::uint64_t bits = 0;
      for (std::uint32_t i = 0; i < field.size; ++i) bits = (bits << 8) | p[i];
      char text[32];
      std::to_chars_result done;
      if (field.type == kMmdbDouble) {
        done = std::to_chars(text, text + sizeof text, std::bit_cast<double>(bits));
      } else {
        done = std::to_chars(text, text + sizeof text,
                             std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
      }
      out->assign(text, done.ptr);
      return true;
    }
    default:
      return false;
  }
}

// The keys of the map at `offset`, for a message: the first few, apart by
// commas.
std::string map_keys(MmdbState* s, std::uint32_t offset) {
  constexpr std::uint32_t kShown = 12;
  std::string error;
  MmdbField field;
  std::string keys;
  if (!mmdb_field(s->data, offset, &field, &error)) return keys;
  std::uint32_t at = field.payload;
  for (std::uint32_t i = 0; i < field.size; ++i) {
    MmdbField name;
    if (i == kShown) return keys + ", ...";
    if (!mmdb_field(s->data, at, &name, &error) || name.type != kMmdbString) return keys;
    if (!keys.empty()) keys += ", ";
    keys += mmdb_string(s->data, name);
    at = name.after;
    if (!mmdb_skip(s->data, at, &at, &error)) return keys;
  }
  return keys;
}

// The text of the value at `offset` that the path `path_text` ends at:
// a string as it is, a number or a boolean written out.
bool value_text(MmdbState* s, std::uint32_t offset, const std::string& path_text,
                const std::string** text) {
  if (const auto found = s->value_texts.find(offset); found != s->value_texts.end()) {
    *text = &found->second;
    return true;
  }
  std::string error;
  MmdbField field;
  if (!mmdb_field(s->data, offset, &field, &error)) return ip_database_fail(s->db, error);
  std::string made;
  if (field.type == kMmdbString) {
    const std::string_view value = mmdb_string(s->data, field);
    const std::string where = " (data offset " + std::to_string(offset) + ")";
    switch (text_fault(value)) {
      case TextFault::kNone:
        break;
      case TextFault::kNul:
        return ip_database_fail(s->db, "the text at " + path_text + " holds a NUL" + where);
      case TextFault::kNotUtf8:
        return ip_database_fail(s->db, "the text at " + path_text + " is not well-formed UTF-8" + where);
    }
    made.assign(value);
  } else if (!number_text(s->data, field, &made)) {
    const bool map = field.type == kMmdbMap;
    std::string why = "the path " + path_text + " leads to " +
                      (map                        ? "a map (its keys: " + map_keys(s, offset) + ")"
                       : field.type == kMmdbArray ? std::string("an array")
                                                  : std::string("bytes")) +
                      ", not a text" +
                      (s->choice.fields
                           ? "; choose another path with --field NAME=PATH" +
                                 std::string(map ? " (for example " + path_text + ".KEY)" : "")
                           : "; choose the texts with --country and --area" +
                                 std::string(map ? " (for example --country " + path_text + ".KEY)"
                                                 : ""));
    return fail_choice(s, why);
  }
  *text = &s->value_texts.emplace(offset, std::move(made)).first->second;
  return true;
}

// Walks path number `number` down from the value at `offset`: `*to` is the
// offset of the value it ends at, or kMissing. Where it first ends early is
// kept for a message.
bool walk_path(MmdbState* s, std::uint32_t offset, std::size_t number, const Path& path,
               std::uint32_t* to) {
  std::string error;
  std::uint32_t at = offset;
  std::size_t step = 0;
  std::uint32_t last = offset;
  for (; step < path.keys.size() && at != kMissing; ++step) {
    last = at;
    const std::uint64_t memo =
        (std::uint64_t{at} << 32) | (number << 16) | static_cast<std::uint64_t>(step);
    if (const auto known = s->steps.find(memo); known != s->steps.end()) {
      at = known->second;
      continue;
    }
    std::uint32_t next;
    if (!step_down(s, at, path.keys[step], &next, &error)) return ip_database_fail(s->db, error);
    s->steps.emplace(memo, next);
    at = next;
  }
  PathMiss& miss = s->misses[number];
  if (at == kMissing) {
    if (!miss.seen) {
      miss.seen = true;
      miss.offset = last;
      for (std::size_t k = 0; k + 1 < step; ++k) {
        if (k != 0) miss.reached += '.';
        miss.reached += path.keys[k];
      }
    }
  } else {
    miss.found = true;
  }
  *to = at;
  return true;
}

// The texts of the paths `paths` under the value at `offset`, joined; an
// empty string where no path finds a value.
bool joined_text(MmdbState* s, std::uint32_t offset, const std::vector<std::string>& path_texts,
                 const std::vector<Path>& paths, std::size_t first_path, const char** out,
                 bool* found) {
  *found = false;
  static const char kEmpty[] = "";
  std::string error;
  std::vector<const std::string*> parts;
  std::string key;  // the offsets of the values joined
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::uint32_t at;
    if (!walk_path(s, offset, first_path + i, paths[i], &at)) return false;
    if (at == kMissing) continue;
    *found = true;
    const std::string* text;
    if (!value_text(s, at, path_texts[i], &text)) return false;
    if (text->empty()) continue;
    parts.push_back(text);
    key.append(reinterpret_cast<const char*>(&at), sizeof at);
  }
  const std::size_t count = parts.size();
  if (count == 0) {
    *out = kEmpty;
    return true;
  }
  if (count == 1) {
    *out = parts[0]->c_str();
    return true;
  }
  if (const auto found = s->joined.find(key); found != s->joined.end()) {
    *out = found->second.c_str();
    return true;
  }
  std::string made = *parts[0];
  for (std::size_t i = 1; i < count; ++i) made += s->choice.join + *parts[i];
  s->joined_bytes += made.size();
  if (s->joined_bytes > kJoinedTextsPerByte * std::uint64_t{s->data.size} + (1u << 20)) {
    return ip_database_fail(s->db, "its joined texts would take more than " + std::to_string(kJoinedTextsPerByte) +
                       " times the size of its data");
  }
  *out = s->joined.emplace(std::move(key), std::move(made)).first->second.c_str();
  return true;
}

// Whether the value at `offset` is one a text is made of: a string, a
// number or a boolean.
bool holds_text(MmdbState* s, std::uint32_t offset, bool* text) {
  std::string error;
  MmdbField field;
  if (!mmdb_field(s->data, offset, &field, &error)) return ip_database_fail(s->db, error);
  *text = field.type != kMmdbMap && field.type != kMmdbArray && field.type != kMmdbBytes;
  return true;
}

// A text the state keeps.
const std::string& kept(MmdbState* s, std::string text) {
  return s->made.emplace_back(std::move(text));
}

// The fields of the record value at `offset`: the place and area of our
// own {country, area} files, else those of the GeoIP2 schema with the
// record itself; and the two texts they make.
bool fields_of(MmdbState* s, std::uint32_t offset, Texts* made) {
  Location& location = s->locations.emplace_back();
  std::uint32_t at;
  bool text = false;
  if (!walk_path(s, offset, 0, s->country_paths[0], &at) ||
      (at != kMissing && !holds_text(s, at, &text))) {
    return false;
  }
  const std::string* value;
  if (text) {
    // The two texts as they are, each made once however many records
    // lead to it, and one key for each pair: a location of two texts
    // alone, as such files were always read.
    s->locations.pop_back();
    if (!value_text(s, at, "country", &value)) return false;
    made->country = value->c_str();
    made->area = "";
    if (!walk_path(s, offset, 1, s->area_paths[0], &at)) return false;
    if (at != kMissing && (!holds_text(s, at, &text) || (text && !value_text(s, at, "area", &value)))) {
      return false;
    }
    if (at != kMissing && text) made->area = value->c_str();
    made->key = s->text_keys
                    .emplace(TextPointers{made->country, made->area},
                             static_cast<std::uint32_t>(s->text_keys.size()))
                    .first->second;
    made->country_found = true;
    made->area_found = true;
    made->location = nullptr;
    s->fields_found = true;
    return true;
  }
  {
    const std::size_t first = s->country_paths.size() + s->area_paths.size();
    for (std::size_t i = 0; i < s->field_paths.size(); ++i) {
      const MmdbState::FieldPath& path = s->field_paths[i];
      if (!location[path.field].empty()) continue;  // an earlier path gave it
      if (!walk_path(s, offset, first + i, path.path, &at)) return false;
      if (at == kMissing) continue;
      if (!path.chosen && (!holds_text(s, at, &text) || !text)) {
        if (!s->db->error.empty()) return false;
        continue;  // not what the schema has there: passed over
      }
      if (!value_text(s, at, path.text, &value)) return false;
      location[path.field] = *value;
    }
    // ISO 3166-2: the country's code before the subdivision's own.
    const std::string_view code = location[Field::kRegionCode];
    const std::string_view country = location[Field::kCountryCode];
    if (!code.empty() && !country.empty() && code.find('-') == std::string_view::npos) {
      location[Field::kRegionCode] = kept(s, std::string(country) + "-" + std::string(code));
    }
    {
      // Every map, with fields or without (traits alone, say).
      std::string record(kMmdbRecordTag);
      std::string error;
      if (!mmdb_copy_value(s->data, offset, &record, &error)) return ip_database_fail(s->db, error);
      // Kept within a bound, so that records reached from many ranges (a
      // file made to do so) cannot take more than a multiple of its size.
      if (s->record_bytes + record.size() <=
          kMmdbRecordBytesPerByte * std::uint64_t{s->data.size} + (1u << 20)) {
        s->record_bytes += record.size();
        location[Field::kRecord] = kept(s, std::move(record));
      } else {
        made->record_left_out = true;
      }
    }
  }
  s->fields_found = s->fields_found || location.fields() != 0;
  s->names_found = s->names_found || !location[Field::kCountry].empty() ||
                   !location[Field::kRegion].empty() || !location[Field::kCity].empty();
  std::string place, area;
  compose_place(location, &place, &area);
  // Held to the bound of joined texts: values shared by many records are
  // not copied into each one's texts past it.
  s->joined_bytes += place.size() + area.size();
  if (s->joined_bytes > kJoinedTextsPerByte * std::uint64_t{s->data.size} + (1u << 20)) {
    return ip_database_fail(s->db, "its texts would take more than " +
                                       std::to_string(kJoinedTextsPerByte) +
                                       " times the size of its data");
  }
  // A key of its own, apart from those of pairs of texts.
  made->key = static_cast<std::uint32_t>(s->texts.size()) | 0x80000000u;
  made->country = kept(s, std::move(place)).c_str();
  made->area = kept(s, std::move(area)).c_str();
  made->country_found = !location[Field::kCountry].empty() || !location[Field::kPlace].empty();
  made->area_found = true;
  made->location = &location;
  return true;
}

bool texts_of(MmdbState* s, std::uint32_t record_offset, const Texts** texts) {
  std::string error;
  std::uint32_t offset;
  if (!mmdb_resolve(s->data, record_offset, &offset, &error)) return ip_database_fail(s->db, error);
  if (const auto found = s->texts.find(offset); found != s->texts.end()) {
    *texts = &found->second;
    return true;
  }
  if (!mmdb_check_value(s->data, offset, &s->checker, &error)) return ip_database_fail(s->db, error);
  Texts made{};
  if (s->choice.fields) {
    if (!fields_of(s, offset, &made)) return false;
    *texts = &s->texts.emplace(offset, made).first->second;
    return true;
  }
  if (!joined_text(s, offset, s->choice.country_paths, s->country_paths, 0, &made.country,
                   &made.country_found) ||
      !joined_text(s, offset, s->choice.area_paths, s->area_paths, s->country_paths.size(),
                   &made.area, &made.area_found)) {
    return false;
  }
  made.key = s->text_keys
                 .emplace(TextPointers{made.country, made.area},
                          static_cast<std::uint32_t>(s->text_keys.size()))
                 .first->second;
  *texts = &s->texts.emplace(offset, made).first->second;
  return true;
}

// At the end of the file: a choice of paths that found a text in no record
// is a mistake (a mistyped key, a language the file does not have), not an
// empty database. The area is only held to it when it was chosen.
bool paths_found_texts(MmdbState* s) {
  if (s->data_ranges == 0 || s->country_paths.empty()) return false;
  if (s->choice.fields) {
    // A language chosen that no name is in: mistyped, or not the file's.
    if (s->fields_found && (s->choice.language.empty() || s->names_found)) return false;
    if (s->fields_found) {
      std::string languages;
      for (const std::string& l : s->languages) languages += (languages.empty() ? "" : ", ") + l;
      return fail_choice(s, "--language " + s->choice.language +
                                ": no record has a name in it; its metadata lists " +
                                (languages.empty() ? std::string("none") : languages));
    }
    const PathMiss& miss = s->misses[0];
    const std::string keys = miss.seen ? map_keys(s, miss.offset) : std::string();
    return fail_choice(s, "none of its records has a country text or a field of the GeoIP2 schema" +
                              (keys.empty() ? std::string() : "; its records have the keys " + keys) +
                              "; choose them with --field NAME=PATH, or --country and --area");
  }
  const auto check = [&](const char* option, const std::vector<std::string>& texts,
                         std::size_t first, std::uint64_t without) {
    if (without != s->data_ranges) return true;
    std::string paths;
    for (const std::string& text : texts) paths += (paths.empty() ? "" : "+") + text;
    std::string why = std::string(option) + " " + paths + " finds a text in no record of the file";
    const PathMiss& miss = s->misses[first];
    if (miss.seen) {
      const std::string keys = map_keys(s, miss.offset);
      why += miss.reached.empty() ? "; its records have " : "; at " + miss.reached + " they have ";
      why += keys.empty() ? std::string("no map") : "the keys " + keys;
    }
    return fail_choice(s, why);
  };
  if (check("--country", s->choice.country_paths, 0, s->without_country) && s->choice.area_chosen) {
    check("--area", s->choice.area_paths, s->country_paths.size(), s->without_area);
  }
  return false;
}

// The data offset a record leads to.
bool data_offset(MmdbState* s, std::uint64_t record, std::uint32_t* offset) {
  const std::uint64_t at = record - s->node_count - kSeparatorSize;
  if (record < std::uint64_t{s->node_count} + kSeparatorSize || at >= s->data.size) {
    return ip_database_fail(s->db, "a search tree record that points outside the data section");
  }
  *offset = static_cast<std::uint32_t>(at);
  return true;
}

// Fills `record` with a range and the texts its record value leads to.
bool fill(MmdbState* s, std::uint64_t value, Family family, Uint128 start, Uint128 end,
          IpRecord* record) {
  static const Texts kNoData = {"", "", false, false, kUnknownTexts, nullptr, false};
  const Texts* texts = &kNoData;
  s->db->has_data = value != s->node_count;
  if (s->db->has_data) {
    std::uint32_t offset;
    if (!data_offset(s, value, &offset) || !texts_of(s, offset, &texts)) return false;
    ++s->data_ranges;
    s->without_country += !texts->country_found;
    s->without_area += !texts->area_found;
    s->without_record += texts->record_left_out;
  }
  record->ipv6 = family == Family::kIpv6;
  record->start = static_cast<std::uint32_t>(start);
  record->end = static_cast<std::uint32_t>(end);
  record->start6 = start;
  record->end6 = end;
  record->country = texts->country;
  record->area = texts->area;
  record->text_key = texts->key;
  record->location = texts->location;
  return true;
}

constexpr Uint128 kIpv4PartLast = UINT32_MAX;  // ::/96 in the IPv6 tree

// The next leaf of the part being walked, in address order: its range and
// record. In the IPv6 tree the IPv4 part (::/96) and the prefixes that lead
// to it (::ffff:0:0/96, 2002::/16 and the like) are handed out without
// data: they were read once, as IPv4.
bool next_leaf(const IpDatabase* db, MmdbState* s, Uint128* start, Uint128* end,
               std::uint64_t* record, bool* found) {
  *found = false;
  const bool ipv6 = s->family == Family::kIpv6;
  const int max_depth = ipv6 ? 128 : 32;
  while (!s->stack.empty()) {
    const MmdbState::Pending top = s->stack.back();
    s->stack.pop_back();
    std::uint64_t value = top.record;
    bool leaf = top.leaf || value >= s->node_count || top.depth == max_depth;
    if (ipv6 && !top.leaf) {
      if (top.zero_path && top.depth == 96) {
        value = s->node_count;
        leaf = true;
      } else if (top.zero_path && value >= s->node_count) {
        // A leaf above ::/96 holds the IPv4 part too: that part goes out
        // without data, the rest with the leaf's record.
        s->stack.push_back({value, kIpv4PartLast + 1, top.last, top.depth, false, true});
        s->stack.push_back({s->node_count, 0, kIpv4PartLast, top.depth, false, true});
        continue;
      } else if (!top.zero_path && value == s->ipv4_root && value < s->node_count) {
        value = s->node_count;
        leaf = true;
      }
    }
    if (leaf) {
      if (value < s->node_count) {
        return ip_database_fail(s->db, ipv6 ? "a search tree deeper than an IPv6 address"
                            : "a search tree deeper than an IPv4 address");
      }
      *start = top.start;
      *end = top.last;
      *record = value;
      *found = true;
      return true;
    }
    if (s->budget-- == 0) return ip_database_fail(s->db, "a search tree that leads to its nodes over and over");
    const auto node = static_cast<std::uint32_t>(value);
    const Uint128 half = Uint128{1} << (max_depth - 1 - top.depth);
    s->stack.push_back(
        {record_at(db, s, node, 1), top.start + half, top.last, top.depth + 1, false, false});
    s->stack.push_back({record_at(db, s, node, 0), top.start, top.start + half - 1, top.depth + 1,
                        top.zero_path, false});
  }
  return true;
}

// Looks for a network with data outside ::/96, without entering the IPv4
// part wherever else it is linked in: the IPv6 part is walked only when
// there is one.
void find_ipv6_data(const IpDatabase* db, MmdbState* s) {
  struct Visit {
    std::uint64_t record;
    int depth;
    bool on_zero_path;
  };
  std::vector<Visit> stack{{0, 0, true}};
  std::uint64_t budget = std::uint64_t{s->node_count} * 2 + 1024;
  while (!stack.empty() && budget-- > 0) {
    const Visit v = stack.back();
    stack.pop_back();
    // The IPv4 part itself, and a leaf above it on the zero path, which
    // holds the IPv4 part whole.
    if (v.on_zero_path && (v.depth == 96 || v.record >= s->node_count)) continue;
    if (v.record == s->ipv4_root && !v.on_zero_path) continue;
    if (v.record > s->node_count) {
      s->ipv6_data = true;  // one network is enough
      return;
    }
    if (v.record == s->node_count || v.depth >= 128) continue;
    const auto node = static_cast<std::uint32_t>(v.record);
    stack.push_back({record_at(db, s, node, 1), v.depth + 1, false});
    stack.push_back({record_at(db, s, node, 0), v.depth + 1, v.on_zero_path});
  }
}

// The offset of the last metadata marker in the image's last
// kMmdbMetadataMaxSize bytes, or UINT32_MAX.
std::uint32_t last_marker(const std::uint8_t* data, std::uint32_t size) {
  const std::uint32_t tail = size < kMmdbMetadataMaxSize ? size : kMmdbMetadataMaxSize;
  const std::uint8_t* from = data + (size - tail);
  for (std::uint32_t i = tail; i >= kMarker.size(); --i) {
    if (std::memcmp(from + i - kMarker.size(), kMarker.data(), kMarker.size()) == 0) {
      return size - tail + i - static_cast<std::uint32_t>(kMarker.size());
    }
  }
  return UINT32_MAX;
}

// The metadata after the marker at `marker`, checked whole and decoded as
// a map; false, with `*error`, when it is anything else.
bool metadata_map(const std::uint8_t* data, std::uint32_t size, std::uint32_t marker,
                  MmdbSection* metadata, MmdbField* map, std::string* error) {
  *metadata = {data + marker + kMarker.size(),
               size - marker - static_cast<std::uint32_t>(kMarker.size())};
  MmdbChecker checker;
  if (!mmdb_check_value(*metadata, 0, &checker, error) || !mmdb_field(*metadata, 0, map, error)) {
    return false;
  }
  if (map->type != kMmdbMap) {
    *error = "not a map";
    return false;
  }
  return true;
}

bool read_metadata(IpDatabase* db, MmdbState* s) {
  const std::uint32_t size = db->size;
  // The last marker in the file's tail starts the metadata.
  const std::uint32_t marker = last_marker(db->data, size);
  if (marker == UINT32_MAX) return ip_database_fail(s->db, "no metadata marker");
  MmdbSection metadata;
  MmdbField map;
  std::string error;
  if (!metadata_map(db->data, size, marker, &metadata, &map, &error)) {
    return ip_database_fail(s->db, "its metadata: " + error);
  }
  const auto number = [&](const char* key, std::uint64_t* value) {
    MmdbField field;
    bool found;
    if (!mmdb_map_find(metadata, map, key, &field, &found, &error)) return false;
    if (!found) {
      error = std::string("no ") + key;
      return false;
    }
    return mmdb_unsigned(metadata, field, value, &error);
  };
  std::uint64_t node_count, record_size, ip_version, major;
  if (!number("node_count", &node_count) || !number("record_size", &record_size) ||
      !number("ip_version", &ip_version) || !number("binary_format_major_version", &major)) {
    return ip_database_fail(s->db, "its metadata: " + error);
  }
  if (major != 2) return ip_database_fail(s->db, "a format version other than 2");
  if (record_size != 24 && record_size != 28 && record_size != 32) {
    return ip_database_fail(s->db, "a record size other than 24, 28 or 32 bits");
  }
  if (ip_version != 4 && ip_version != 6) return ip_database_fail(s->db, "an IP version other than 4 or 6");
  // What a person may want to see, as far as it is plain text or numbers.
  for (const char* key : {"database_type", "build_epoch", "description", "languages"}) {
    MmdbField field;
    bool found;
    std::string ignored;
    if (!mmdb_map_find(metadata, map, key, &field, &found, &ignored) || !found) continue;
    std::string text;
    if (field.type == kMmdbString) {
      text = mmdb_string(metadata, field);
    } else if (field.type == kMmdbMap) {  // the description: its English text
      MmdbField english;
      if (mmdb_map_find(metadata, field, "en", &english, &found, &ignored) && found &&
          english.type == kMmdbString) {
        text = mmdb_string(metadata, english);
      }
    } else if (field.type == kMmdbArray) {  // the languages
      std::uint32_t at = field.payload;
      for (std::uint32_t i = 0; i < field.size; ++i) {
        MmdbField item;
        if (!mmdb_field(metadata, at, &item, &ignored) || item.type != kMmdbString) break;
        text += (text.empty() ? "" : " ") + std::string(mmdb_string(metadata, item));
        s->languages.emplace_back(mmdb_string(metadata, item));
        at = item.after;
      }
    } else if (!number_text(metadata, field, &text)) {
      continue;
    }
    if (utf8_is_well_formed(text) && text.find('\0') == std::string::npos) {
      s->metadata.emplace_back(key, text);
    }
  }
  s->metadata.emplace_back("ip_version", std::to_string(ip_version));
  s->metadata.emplace_back("record_size", std::to_string(record_size));
  s->metadata.emplace_back("node_count", std::to_string(node_count));
  s->record_size = static_cast<std::uint32_t>(record_size);
  s->node_bytes = s->record_size / 4;
  // node_count is a uint32 in the format; anything larger, or a tree that
  // does not fit before the data section, is refused before it is used.
  if (node_count == 0 || node_count > UINT32_MAX || marker < kSeparatorSize ||
      node_count > (marker - kSeparatorSize) / s->node_bytes) {
    return ip_database_fail(s->db, "a search tree larger than the file (its node count is wrong)");
  }
  const std::uint64_t tree_size = node_count * s->node_bytes;
  s->node_count = static_cast<std::uint32_t>(node_count);
  const auto data_start = static_cast<std::uint32_t>(tree_size + kSeparatorSize);
  s->data = {db->data + data_start, marker - data_start};

  // The IPv4 part: 96 zero bits down an IPv6 tree, the root of an IPv4 one.
  std::uint64_t record = 0;
  if (ip_version == 6) {
    for (int depth = 0; depth < 96 && record < s->node_count; ++depth) {
      record = record_at(db, s, static_cast<std::uint32_t>(record), 0);
    }
  }
  s->ipv4_root = record;
  s->ipv6_tree = ip_version == 6;
  if (s->ipv6_tree) find_ipv6_data(db, s);
  return true;
}

}  // namespace

MmdbEvidence mmdb_image_evidence(const std::uint8_t* data, std::size_t size) {
  if (size > kMmdbMetadataMaxSize) {  // the tail alone is looked at
    data += size - kMmdbMetadataMaxSize;
    size = kMmdbMetadataMaxSize;
  }
  const auto size32 = static_cast<std::uint32_t>(size);
  const std::uint32_t marker = last_marker(data, size32);
  if (marker == UINT32_MAX) return MmdbEvidence::kNone;
  // The marker may be a text's bytes; the metadata after it decodes as a
  // map that names the tree only in a MaxMind DB.
  MmdbSection metadata;
  MmdbField map, field;
  std::string error;
  if (!metadata_map(data, size32, marker, &metadata, &map, &error)) return MmdbEvidence::kMarker;
  for (const char* key : {"node_count", "record_size", "ip_version"}) {
    bool found;
    std::uint64_t value;
    if (!mmdb_map_find(metadata, map, key, &field, &found, &error) || !found ||
        !mmdb_unsigned(metadata, field, &value, &error)) {
      return MmdbEvidence::kMarker;
    }
  }
  return MmdbEvidence::kMetadata;
}

// Takes the texts of the first record with data in the IPv4 part, so that
// paths that lead to no text are refused before anything is read.
bool try_first_texts(const IpDatabase* db, MmdbState* s) {
  constexpr int kVisits = 4096;
  std::vector<std::uint64_t> stack{s->ipv4_root};
  for (int visits = 0; visits < kVisits && !stack.empty(); ++visits) {
    const std::uint64_t record = stack.back();
    stack.pop_back();
    if (record < s->node_count) {
      stack.push_back(record_at(db, s, static_cast<std::uint32_t>(record), 1));
      stack.push_back(record_at(db, s, static_cast<std::uint32_t>(record), 0));
    } else if (record > s->node_count) {
      std::uint32_t offset;
      const Texts* texts;
      return data_offset(s, record, &offset) && texts_of(s, offset, &texts);
    }
  }
  return true;
}

// The paths of the fields, in the language chosen or the file's: the
// GeoIP2 schema's, each field's own chosen with --field in its place.
bool plan_fields(MmdbState* s) {
  if (!s->choice.fields) return true;
  const auto listed = [s](std::string_view language) {
    for (const std::string& l : s->languages) {
      if (l == language) return true;
    }
    return false;
  };
  std::string language = s->choice.language;
  if (language.empty()) language = listed("zh-CN") ? "zh-CN" : "en";
  const std::string names = ".names." + language;
  const std::pair<Field, std::string> schema[] = {
      {Field::kCountry, "country" + names},
      {Field::kCountryCode, "country.iso_code"},
      {Field::kRegion, "subdivisions.0" + names},
      {Field::kRegionCode, "subdivisions.0.iso_code"},
      {Field::kCity, "city" + names},
      {Field::kIsp, "isp"},
      {Field::kIsp, "autonomous_system_organization"},
      {Field::kOwner, "organization"},
      {Field::kAsn, "autonomous_system_number"},
      {Field::kLatitude, "location.latitude"},
      {Field::kLongitude, "location.longitude"},
      {Field::kTimeZone, "location.time_zone"},
      {Field::kContinentCode, "continent.code"},
      {Field::kPostalCode, "postal.code"},
  };
  const auto chosen = [s](Field field) {
    for (const auto& [f, path] : s->choice.field_paths) {
      if (f == field) return true;
    }
    return false;
  };
  for (const auto& [field, path] : s->choice.field_paths) {
    s->field_paths.push_back({field, {split_text(path, '.')}, path, true});
  }
  for (const auto& [field, path] : schema) {
    if (!chosen(field)) s->field_paths.push_back({field, {split_text(path, '.')}, path, false});
  }
  s->misses.resize(s->country_paths.size() + s->area_paths.size() + s->field_paths.size());
  return true;
}

bool mmdb_reader_open(IpDatabase* db) {
  MmdbState* s = state_of(db);
  if (db->data == nullptr || !read_metadata(db, s) || !plan_fields(s) || !try_first_texts(db, s)) {
    return false;
  }
  s->stack.push_back({s->ipv4_root, 0, kIpv4PartLast, 0, false, false});
  s->budget = std::uint64_t{s->node_count} * 2 + 64;
  db->count = 0;
  return true;
}

namespace {

// The next leaf of the walk, moving on from the IPv4 part to the IPv6 tree
// when the IPv4 part is done and the tree holds IPv6 data of its own.
bool next_leaf_of_file(const IpDatabase* db, MmdbState* s, Uint128* start, Uint128* end,
                       std::uint64_t* record, bool* found) {
  if (!next_leaf(db, s, start, end, record, found)) return false;
  if (*found || s->family == Family::kIpv6 || !s->ipv6_data) return true;
  s->family = Family::kIpv6;
  s->stack.push_back({0, 0, kUint128Max, 0, true, false});
  s->budget = std::uint64_t{s->node_count} * 2 + 64;
  return next_leaf(db, s, start, end, record, found);
}

}  // namespace

bool mmdb_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  MmdbState* s = state_of(db);
  if (!s->db->error.empty()) return false;
  // Leaves of the same record next to each other make one range.
  Uint128 start, end;
  std::uint64_t value;
  bool found;
  if (!s->have_next) {
    if (!next_leaf_of_file(db, s, &start, &end, &value, &found)) return false;
    if (!found) return paths_found_texts(s);
    s->next_start = start;
    s->next_end = end;
    s->next_record = value;
  }
  s->have_next = false;
  const Family family = s->family;
  const Uint128 range_start = s->next_start;
  Uint128 range_end = s->next_end;
  const std::uint64_t range_record = s->next_record;
  for (;;) {
    if (!next_leaf_of_file(db, s, &start, &end, &value, &found)) return false;
    if (!found) break;
    if (value != range_record || s->family != family) {
      s->have_next = true;
      s->next_start = start;
      s->next_end = end;
      s->next_record = value;
      break;
    }
    range_end = end;
  }
  if (!fill(s, range_record, family, range_start, range_end, record)) return false;
  ++db->count;
  return true;
}

bool mmdb_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address) {
  MmdbState* s = state_of(db);
  std::uint64_t value = s->ipv4_root;
  int depth = 0;
  while (value < s->node_count) {
    if (depth == 32) return ip_database_fail(s->db, "a search tree deeper than an IPv4 address");
    value = record_at(db, s, static_cast<std::uint32_t>(value), (address >> (31 - depth)) & 1);
    ++depth;
  }
  const std::uint32_t mask =
      depth == 0 ? 0 : static_cast<std::uint32_t>(UINT32_MAX << (32 - depth));
  return fill(s, value, Family::kIpv4, address & mask, address | ~mask, record);
}

bool mmdb_reader_find6(IpDatabase* db, IpRecord* record, Uint128 address) {
  MmdbState* s = state_of(db);
  if (!s->ipv6_tree) return false;
  std::uint64_t value = 0;
  int depth = 0;
  while (value < s->node_count) {
    if (depth == 128) return ip_database_fail(s->db, "a search tree deeper than an IPv6 address");
    value = record_at(db, s, static_cast<std::uint32_t>(value),
                      static_cast<int>(address >> (127 - depth) & 1));
    ++depth;
  }
  const Uint128 mask = depth == 0 ? 0 : kUint128Max << (128 - depth);
  return fill(s, value, Family::kIpv6, address & mask, address | ~mask, record);
}

void mmdb_reader_close(IpDatabase* db) {
  delete state_of(db);
  db->priv = nullptr;
}

IpDatabasePtr mmdb_reader_new(const std::uint8_t* data, std::size_t size,
                              const MmdbTextChoice& choice) {
  IpDatabasePtr db = ip_database_new(data, size, &mmdb_reader_ops);
  auto state = std::make_unique<MmdbState>();
  state->db = db.get();
  state->choice = choice;
  for (const std::string& path : choice.country_paths)
    state->country_paths.push_back({split_text(path, '.')});
  for (const std::string& path : choice.area_paths)
    state->area_paths.push_back({split_text(path, '.')});
  state->misses.resize(state->country_paths.size() + state->area_paths.size());
  db->priv = state.release();
  return db;
}

std::vector<std::pair<std::string, std::string>> mmdb_reader_metadata(const IpDatabase* db) {
  return state_of(db)->metadata;
}

MmdbTextCounts mmdb_reader_text_counts(const IpDatabase* db) {
  const MmdbState* s = state_of(db);
  return {s->data_ranges, s->without_country, s->without_area, s->without_record};
}

}  // namespace ipconv
