// Reader of .ipdb files; the layout is drawn in the header.
#include "ipdb/ipdb_reader.h"

#include <optional>

#include "address/address.h"
#include "base/bytes.h"
#include "base/json.h"
#include "location/field_map.h"

namespace ipconv {
namespace {

// One stretch of the tree: a block of addresses and what it leads to.
struct Leaf {
  Uint128 start;
  Uint128 last;
  std::uint64_t value;  // node_count: no data; above: data
};

// A walk of the tree, leaf by leaf in address order: the part (IPv4, then
// IPv6), the nodes still to visit, and how many node visits are left.
struct Walk {
  struct Pending {
    std::uint64_t value;
    Uint128 start;
    int depth;
  };
  Family family = Family::kIpv4;
  std::vector<Pending> stack;
  std::uint64_t budget = 0;
};

struct IpdbState {
  IpdbState(std::size_t image_size, IpdbChoice wanted)
      : size(image_size), choice(std::move(wanted)) {}
  std::size_t size;
  IpdbChoice choice;
  IpDatabase* db = nullptr;  // the object this is the state of
  // The file.
  JsonValue meta;
  std::uint64_t node_count = 0;
  std::size_t body = 0;  // where the tree starts
  std::size_t data = 0;  // where the data section starts
  std::size_t data_size = 0;
  unsigned ip_version = 0;
  std::unique_ptr<ChosenTexts> texts;
  std::string language;  // the one read
  // Each vocabulary field's index in a record's texts, where fields are
  // read.
  FieldMap field_map;
  // The fields of the record `get` handed out last, and of the one a
  // search found: views into the image.
  Location walk_fields;
  Location found_fields;
  std::uint64_t ipv4_root = 0;  // a child value: the IPv4 part
  // The walk of `get`, and a leaf it read ahead.
  Walk walk;
  std::optional<Leaf> ahead;
  // A search answers once a walk of the whole tree found it sound, so that
  // it refuses what `get` refuses.
  bool tree_checked = false;
};

IpdbState* state_of(const IpDatabase* db) { return static_cast<IpdbState*>(db->priv); }

std::uint64_t child(const IpDatabase* db, const IpdbState* s, std::uint64_t node, int bit) {
  return load_be32(db->data + s->body + node * 8 + 4 * static_cast<unsigned>(bit));
}

// The meta's members, checked.
bool read_meta(const IpDatabase* db, IpdbState* s) {
  ByteReader in(db->data, s->size);
  const std::uint64_t length = in.be(4);
  if (!in.ok) return ip_database_fail(s->db, "shorter than its metadata's length");
  if (!in.has(length)) return ip_database_fail(s->db, "metadata that runs past the end of the file");
  if (length > kIpdbMetadataMaxSize) {
    return ip_database_fail(s->db, "metadata of " + std::to_string(length) + " bytes, past the " +
                       std::to_string(kIpdbMetadataMaxSize) + " this reader takes");
  }
  std::string why;
  if (!json_parse(in.text(length), &s->meta, &why)) {
    return ip_database_fail(s->db, "metadata that is not strict JSON (" + why + ")");
  }
  const JsonValue* node_count = s->meta.member("node_count");
  const JsonValue* total_size = s->meta.member("total_size");
  const JsonValue* ip_version = s->meta.member("ip_version");
  const JsonValue* fields = s->meta.member("fields");
  const JsonValue* languages = s->meta.member("languages");
  std::uint64_t total = 0;
  std::uint64_t version = 0;
  if (node_count == nullptr || !node_count->unsigned_integer(UINT32_MAX - 1, &s->node_count) ||
      s->node_count == 0) {
    return ip_database_fail(s->db, "no node_count from 1 to 4294967294 in its metadata");
  }
  if (total_size == nullptr || !total_size->unsigned_integer(UINT64_MAX, &total)) {
    return ip_database_fail(s->db, "no total_size in its metadata");
  }
  if (ip_version == nullptr || !ip_version->unsigned_integer(3, &version) || version == 0) {
    return ip_database_fail(s->db, "no ip_version of 1, 2 or 3 in its metadata");
  }
  s->ip_version = static_cast<unsigned>(version);
  if (fields == nullptr || fields->kind != JsonValue::kArray || fields->items.empty()) {
    return ip_database_fail(s->db, "no fields in its metadata");
  }
  for (const JsonValue& field : fields->items) {
    if (field.kind != JsonValue::kString) return ip_database_fail(s->db, "a field name that is not a string");
  }
  if (languages == nullptr || languages->kind != JsonValue::kObject || languages->members.empty()) {
    return ip_database_fail(s->db, "no languages in its metadata");
  }
  // A record of at most 65,535 bytes holds at most 65,536 fields: each
  // language's must lie among them.
  if (fields->items.size() > kIpdbMaxRecordFields) {
    return ip_database_fail(s->db, "more fields than a record can hold");
  }
  for (const JsonMember& language : languages->members) {
    std::uint64_t first;
    if (!language.value.unsigned_integer(kIpdbMaxRecordFields - fields->items.size(), &first)) {
      return ip_database_fail(s->db, "language " + language.name + " has no field index up to " +
                         std::to_string(kIpdbMaxRecordFields - fields->items.size()) +
                         ", where its fields would lie in a record");
    }
  }
  s->body = 4 + length;
  if (total != s->size - s->body) {
    return ip_database_fail(s->db, "a total_size of " + std::to_string(total) + " where the file has " +
                       std::to_string(s->size - s->body) + " bytes after its metadata");
  }
  if (s->node_count > total / 8) return ip_database_fail(s->db, "more nodes than the file has bytes for");
  s->data = s->body + s->node_count * 8;
  s->data_size = s->size - s->data;
  return true;
}

// The member of `languages` that `wanted` names: as it is written, else
// the vendor's name of it (zh-CN: CN, en-US: EN), in any case.
const JsonMember* language_named(const JsonValue& languages, std::string_view wanted) {
  const auto upper = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
  };
  std::string vendor = upper(wanted.substr(0, wanted.find_first_of("-_")));
  if (vendor == "ZH") vendor = "CN";
  for (const std::string& name : {std::string(wanted), upper(wanted), vendor}) {
    for (const JsonMember& language : languages.members) {
      if (language.name == name) return &language;
    }
  }
  return nullptr;
}

// The chosen language's fields, as indexes into a record's TAB-separated
// texts.
bool choose(IpdbState* s, FieldChoice* choice) {
  const JsonValue& languages = *s->meta.member("languages");
  const std::vector<JsonValue>& fields = s->meta.member("fields")->items;
  const JsonMember* language = nullptr;
  if (!s->choice.language.empty()) {
    language = language_named(languages, s->choice.language);
    if (language == nullptr) {
      std::string known;
      for (const auto& [name, value] : languages.members)
        known += (known.empty() ? "" : ", ") + name;
      return ip_database_fail(s->db, "no language " + s->choice.language + " (it has " + known + ")", {}, false);
    }
  } else {
    language = language_named(languages, "CN");
    if (language == nullptr) language = language_named(languages, "EN");
    if (language == nullptr) language = &languages.members.front();
  }
  s->language = language->name;
  std::uint64_t first = 0;
  language->value.unsigned_integer(kIpdbMaxRecordFields, &first);  // checked in read_meta
  const auto index_of = [&](std::string_view name) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].text != name) ++i;
    return i;
  };
  const auto missing = [&](const std::string& name) {
    std::string known;
    for (const JsonValue& f : fields) known += (known.empty() ? "" : ", ") + f.text;
    return ip_database_fail(s->db, "no field " + name + " (it has " + known + ")", {}, false);
  };
  const auto indexes = [&](const std::vector<std::string>& names, std::vector<std::size_t>* out,
                           bool chosen) {
    for (const std::string& name : names) {
      const std::size_t i = index_of(name);
      if (i == fields.size() && !chosen) continue;  // a default the file does not have
      if (i == fields.size()) return missing(name);
      out->push_back(static_cast<std::size_t>(first) + i);
    }
    return true;
  };
  choice->join = s->choice.join;
  if (!indexes(s->choice.country_fields, &choice->country, s->choice.country_chosen) ||
      !indexes(s->choice.area_fields, &choice->area, s->choice.area_chosen)) {
    return false;
  }
  if (!s->choice.fields) return true;
  // Fields named as ours first, then the vendor's names over them, then
  // --field over both.
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    const std::size_t i = index_of(kFieldNames[f]);
    if (i != fields.size())
      s->field_map.set(static_cast<Field>(f), static_cast<std::size_t>(first) + i);
  }
  for (const IpdbFieldName& vendor : kIpdbFieldNames) {
    const std::size_t i = index_of(vendor.name);
    if (i != fields.size()) s->field_map.set(vendor.field, static_cast<std::size_t>(first) + i);
  }
  for (const auto& [field, name] : s->choice.sources) {
    const std::size_t i = index_of(name);
    if (i == fields.size()) return missing(name);
    s->field_map.set(field, static_cast<std::size_t>(first) + i);
  }
  return true;
}

// The next leaf of the part being walked. The IPv6 part passes by the
// IPv4 part wherever it meets its subtree: at ::ffff:0:0/96, and under
// aliases (2002::/16, 2001::/32 as writers make them), which lead to the
// same node; those are read once, as IPv4, and are leaves without data
// here.
bool next_leaf(const IpDatabase* db, IpdbState* s, Walk* w, Leaf* leaf) {
  const int bits = w->family == Family::kIpv4 ? 32 : 128;
  const bool ipv4_read = (s->ip_version & 1) != 0 && s->ipv4_root < s->node_count;
  while (!w->stack.empty()) {
    const Walk::Pending p = w->stack.back();
    w->stack.pop_back();
    const Uint128 size_less_one =
        p.depth == 0 ? family_max(w->family) : (Uint128{1} << (bits - p.depth)) - 1;
    if (w->family == Family::kIpv6 && ((p.depth == 96 && p.start == kIpv4MappedFirst) ||
                                       (ipv4_read && p.depth > 0 && p.value == s->ipv4_root))) {
      *leaf = {p.start, p.start + size_less_one, s->node_count};
      return true;
    }
    if (p.value >= s->node_count || p.depth == bits) {
      *leaf = {p.start, p.start + size_less_one, p.value};
      if (p.value < s->node_count) leaf->value = s->node_count;  // a node past the last bit
      return true;
    }
    if (w->budget-- == 0) return ip_database_fail(s->db, "a search tree that leads to its nodes over and over");
    const Uint128 half = Uint128{1} << (bits - 1 - p.depth);
    w->stack.push_back({child(db, s, p.value, 1), p.start + half, p.depth + 1});
    w->stack.push_back({child(db, s, p.value, 0), p.start, p.depth + 1});
  }
  return false;
}

// Starts the walk of `family`.
void start_part(const IpdbState* s, Walk* w, Family family) {
  w->family = family;
  w->stack.clear();
  w->stack.push_back({family == Family::kIpv4 ? s->ipv4_root : 0, 0, 0});
}

// Starts a walk of the whole tree: the parts the metadata names, with a
// budget of node visits that a tree read once stays within.
void start_walk(const IpdbState* s, Walk* w) {
  w->budget = 2 * s->node_count + 256;
  start_part(s, w, (s->ip_version & 1) != 0 ? Family::kIpv4 : Family::kIpv6);
}

bool next_range_leaf(const IpDatabase* db, IpdbState* s, Walk* w, Leaf* leaf) {
  for (;;) {
    if (next_leaf(db, s, w, leaf)) return true;
    if (!s->db->error.empty()) return false;
    if (w->family == Family::kIpv6 || (s->ip_version & 2) == 0) return false;
    start_part(s, w, Family::kIpv6);
  }
}

// Walks the whole tree once, as `get` does; false when the walk refuses it.
bool tree_sound(const IpDatabase* db, IpdbState* s) {
  if (!s->tree_checked) {
    Walk w;
    start_walk(s, &w);
    Leaf leaf;
    while (next_range_leaf(db, s, &w, &leaf)) {
    }
    s->tree_checked = true;
  }
  return s->db->error.empty();
}

// What `address` (of `family`) leads to from the node `from`, after at
// most `bits` of its bits: its leaf, with the block of addresses it holds.
Leaf leaf_of(const IpDatabase* db, const IpdbState* s, std::uint64_t from, Family family,
             Uint128 address, int bits) {
  const int width = family == Family::kIpv4 ? 32 : 128;
  std::uint64_t value = from;
  int depth = 0;
  for (; depth < bits && value < s->node_count; ++depth) {
    value = child(db, s, value, static_cast<int>((address >> (width - 1 - depth)) & 1));
  }
  const Uint128 size_less_one =
      depth == 0 ? family_max(family) : (Uint128{1} << (width - depth)) - 1;
  return {address & ~size_less_one, (address & ~size_less_one) + size_less_one, value};
}

// Fills `record` with a leaf of `family`, its texts and, where fields are
// read, its fields in `*fields`.
bool fill(IpDatabase* db, IpdbState* s, Family family, const Leaf& leaf, IpRecord* record,
          Location* fields) {
  set_record_range(record, family, leaf.start, leaf.last);
  db->has_data = leaf.value != s->node_count;
  if (!db->has_data) {
    record->country = "";
    record->area = "";
    return true;
  }
  const std::uint64_t offset = leaf.value - s->node_count;
  // A record: its length (u16 big-endian), then its text.
  ByteReader in(db->data + s->data, s->data_size);
  if (!in.seek(offset) || !in.has(2)) {
    return ip_database_fail(s->db, "data past the end of the file (offset " + std::to_string(offset) + ")");
  }
  const std::string_view text = in.text(in.be(2));
  if (!in.ok) {
    return ip_database_fail(s->db, "a data record that runs past the end of the file (offset " +
                       std::to_string(offset) + ")");
  }
  switch (s->texts->texts(offset, text, &record->country, &record->area, &record->text_key)) {
    case ChosenTexts::Result::kMade:
      if (s->choice.fields) {
        field_map_split(s->field_map, text, '\t', fields);
        record->location = fields;
        // Records of one offset have one location: the key the layer map
        // takes (offsets lie below 2^32 - 1, children being u32).
        record->text_key = static_cast<std::uint32_t>(offset);
      }
      return true;
    case ChosenTexts::Result::kNotUtf8:
      return ip_database_fail(s->db, "a data record that is not UTF-8 (offset " + std::to_string(offset) + ")");
    case ChosenTexts::Result::kHoldsNul:
      return ip_database_fail(s->db, "a data record that holds a NUL (offset " + std::to_string(offset) + ")");
    case ChosenTexts::Result::kOverBudget:
      return ip_database_fail(s->db, "data records that overlap one another past four times the file's size");
  }
  return false;
}

}  // namespace

bool ipdb_image_matches(const std::uint8_t* data, std::size_t head_size, std::size_t size) {
  if (head_size < 6) return false;
  const std::uint64_t length = load_be(data, 4);
  if (length < 2 || length > size - 4) return false;
  std::size_t at = 4;
  while (at < head_size && (data[at] == ' ' || data[at] == '\n' || data[at] == '\r')) ++at;
  if (at >= head_size || data[at] != '{') return false;
  return 4 + length > head_size || data[4 + length - 1] == '}';
}

bool ipdb_reader_open(IpDatabase* db) {
  IpdbState* s = state_of(db);
  if (db->data == nullptr || !read_meta(db, s)) return false;
  FieldChoice choice;
  if (!choose(s, &choice)) return false;
  s->texts = std::make_unique<ChosenTexts>(std::move(choice), '\t',
                                           4 * std::uint64_t{s->size} + (1 << 20));
  // The IPv4 part: 80 zero bits, then 16 one bits.
  s->ipv4_root = leaf_of(db, s, 0, Family::kIpv6, kIpv4MappedFirst, 96).value;
  start_walk(s, &s->walk);
  // A tree of n nodes has n + 1 leaves, and no more ranges.
  db->count = static_cast<std::uint32_t>(std::min<std::uint64_t>(s->node_count + 1, UINT32_MAX));
  return true;
}

bool ipdb_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  IpdbState* s = state_of(db);
  if (!s->db->error.empty()) return false;
  Leaf range;
  if (s->ahead) {
    range = *s->ahead;
    s->ahead.reset();
  } else if (!next_range_leaf(db, s, &s->walk, &range)) {
    return false;
  }
  const Family family = s->walk.family;
  // Neighbouring leaves of one value are one range.
  Leaf leaf;
  while (next_range_leaf(db, s, &s->walk, &leaf)) {
    if (s->walk.family != family || leaf.value != range.value || leaf.start != range.last + 1) {
      s->ahead = leaf;
      break;
    }
    range.last = leaf.last;
  }
  if (!s->db->error.empty()) return false;
  return fill(db, s, family, range, record, &s->walk_fields);
}

// Searches answer for the families the metadata names, IPv4 from the IPv4
// part as the walk reads it, and only in a tree the walk takes.
bool ipdb_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address) {
  IpdbState* s = state_of(db);
  if (!s->db->error.empty() || (s->ip_version & 1) == 0 || !tree_sound(db, s)) return false;
  const Leaf leaf = leaf_of(db, s, s->ipv4_root, Family::kIpv4, address, 32);
  return leaf.value > s->node_count && fill(db, s, Family::kIpv4, leaf, record, &s->found_fields);
}

bool ipdb_reader_find6(IpDatabase* db, IpRecord* record, Uint128 address) {
  IpdbState* s = state_of(db);
  if (is_ipv4_mapped(address)) {
    return ipdb_reader_find(db, record, static_cast<std::uint32_t>(address - kIpv4MappedFirst));
  }
  if (!s->db->error.empty() || (s->ip_version & 2) == 0 || !tree_sound(db, s)) return false;
  const Leaf leaf = leaf_of(db, s, 0, Family::kIpv6, address, 128);
  return leaf.value > s->node_count && fill(db, s, Family::kIpv6, leaf, record, &s->found_fields);
}

void ipdb_reader_close(IpDatabase* db) {
  delete state_of(db);
  db->priv = nullptr;
}

IpDatabasePtr ipdb_reader_new(const std::uint8_t* data, std::size_t size, IpdbChoice choice) {
  IpDatabasePtr db = ip_database_new(data, size, &ipdb_reader_ops);
  auto* s = new IpdbState(size, std::move(choice));
  s->db = db.get();
  db->priv = s;
  return db;
}

std::vector<std::pair<std::string, std::string>> ipdb_reader_metadata(const IpDatabase* db) {
  const IpdbState* s = state_of(db);
  std::vector<std::pair<std::string, std::string>> out;
  if (const JsonValue* build = s->meta.member("build"); build != nullptr) {
    out.emplace_back("build", build->text);
  }
  out.emplace_back("ip_version", std::to_string(s->ip_version));
  std::string list;
  for (const JsonMember& m : s->meta.member("languages")->members) {
    list += (list.empty() ? "" : ", ") + m.name;
  }
  out.emplace_back("languages", list);
  out.emplace_back("language read", s->language);
  list.clear();
  for (const JsonValue& field : s->meta.member("fields")->items) {
    list += (list.empty() ? "" : ", ") + field.text;
  }
  out.emplace_back("fields", list);
  out.emplace_back("node_count", std::to_string(s->node_count));
  return out;
}

}  // namespace ipconv
