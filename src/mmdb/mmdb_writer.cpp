// Writer of MaxMind DB files; what it writes is told in the header.
#include "mmdb/mmdb_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>
#include <system_error>
#include <thread>

#include "address/address.h"
#include "location/place_split.h"
#include "mmdb/mmdb_data.h"
#include "mmdb/mmdb_reader.h"
#include "platform/platform.h"
#include "ranges/cidr.h"
#include "ranges/records_ahead.h"
#include "text/text.h"
#include "text/text_pairs.h"

namespace ipconv {
namespace {

constexpr std::string_view kMarker = "\xAB\xCD\xEFMaxMind.com";
constexpr std::uint32_t kSeparatorSize = 16;

// What a record leads to: a node of the IPv6 tree above and beside the
// IPv4 part, a node of the IPv4 part, a location's data, or nothing.
struct Ref {
  enum Kind : std::uint8_t { kIpv6, kIpv4, kData, kNoData } kind;
  std::uint32_t index;
  bool operator==(const Ref&) const = default;
};

template <typename Address>
struct RangeOf {
  Address start;
  Address end;
  Ref value;
};
using Range = RangeOf<std::uint32_t>;
using Range6 = RangeOf<Uint128>;

template <typename Address>
constexpr int kBits = sizeof(Address) * 8;

template <typename Address>
constexpr Address kLast = static_cast<Address>(~Address{0});

// Appends a range, joining it to the last one when they touch and share a
// value.
template <typename Address>
void push_range(std::vector<RangeOf<Address>>* list, Address start, Address end, Ref value) {
  if (!list->empty() && list->back().value == value && list->back().end + 1 == start) {
    list->back().end = end;
  } else {
    list->push_back({start, end, value});
  }
}

// Fields of the data section, appended to a byte string.
class DataEncoder {
 public:
  explicit DataEncoder(std::vector<std::uint8_t>* out) : out_(out) {}

  void control(MmdbType type, std::uint32_t size) {
    const std::size_t at = out_->size();
    if (type > 7) {
      out_->push_back(0);
      out_->push_back(static_cast<std::uint8_t>(type - 7));
    } else {
      out_->push_back(static_cast<std::uint8_t>(type << 5));
    }
    if (size < 29) {
      (*out_)[at] |= static_cast<std::uint8_t>(size);
    } else if (size < 285) {
      (*out_)[at] |= 29;
      out_->push_back(static_cast<std::uint8_t>(size - 29));
    } else if (size < 65821) {
      (*out_)[at] |= 30;
      big_endian(size - 285, 2);
    } else {
      (*out_)[at] |= 31;
      big_endian(size - 65821, 3);
    }
  }

  // A string, or a pointer to its first copy where that is shorter.
  void string(std::string_view text) { numbered_string(text, strings_.intern(text, {})); }

  // A hint for strings about to be written: where they will be looked up
  // or, once that is in the cache, what is found there.
  void prefetch_strings(std::string_view first, std::string_view second, bool found) const {
    for (const std::string_view text : {first, second}) {
      const std::uint64_t hash = TextPairs::hash_of(text, {});
      if (found) {
        strings_.prefetch_pair(hash);
      } else {
        strings_.prefetch_slot(hash);
      }
    }
  }

  // A string written again and again (a map's key): looked up once, its
  // number kept in `*seen` (TextPairs::npos before the first time).
  void repeated_string(std::string_view text, std::uint32_t* seen) {
    if (*seen == TextPairs::npos) *seen = strings_.intern(text, {});
    numbered_string(text, *seen);
  }

  // The fewest bytes, but one at least: a number of no bytes is sound
  // in the format, yet some readers refuse it in the metadata.
  void unsigned_number(MmdbType type, std::uint64_t value) {
    std::uint32_t bytes = 1;
    for (std::uint64_t v = value >> 8; v != 0; v >>= 8) ++bytes;
    control(type, bytes);
    for (std::uint32_t i = bytes; i-- > 0;)
      out_->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  void double_number(double value) {
    control(kMmdbDouble, 8);
    big_endian64(std::bit_cast<std::uint64_t>(value));
  }

  // A value of a data section of its own (a record as the reader keeps
  // it), pointers followed; its strings shared with the others. The keys
  // of the maps under "names" go to `*languages`; `names` says the value
  // is one.
  bool copy(const MmdbSection& from, std::uint32_t offset, int depth, bool names,
            std::set<std::string>* languages, std::string* error) {
    if (depth > kMmdbMaxDepth) {
      *error = "a record nested too deep";
      return false;
    }
    MmdbField field;
    if (!mmdb_field(from, offset, &field, error)) return false;
    if (field.type == kMmdbString) {
      string(mmdb_string(from, field));
      return true;
    }
    control(field.type, field.size);
    if (field.type == kMmdbMap || field.type == kMmdbArray) {
      const bool map = field.type == kMmdbMap;
      std::uint32_t at = field.payload;
      const std::uint32_t items = map ? field.size * 2 : field.size;
      bool names_next = false;  // the value after a key "names"
      for (std::uint32_t i = 0; i < items; ++i) {
        const bool key = map && i % 2 == 0;
        if (key) {
          MmdbField name;
          if (!mmdb_field(from, at, &name, error)) return false;
          if (name.type == kMmdbString) {
            const std::string_view text = mmdb_string(from, name);
            names_next = text == "names";
            if (names) languages->emplace(text);
          }
        }
        if (!copy(from, at, depth + 1, !key && names_next, languages, error) ||
            !mmdb_skip(from, at, &at, error)) {
          return false;
        }
      }
    } else if (field.type != kMmdbBoolean) {
      out_->insert(out_->end(), from.data + field.payload, from.data + field.payload + field.size);
    }
    return true;
  }

 private:
  void big_endian64(std::uint64_t value) {
    for (int i = 8; i-- > 0;) out_->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  // `text`, whose number among the strings is `seen`.
  void numbered_string(std::string_view text, std::uint32_t seen) {
    if (seen < string_offsets_.size()) {
      const std::uint32_t first_copy = string_offsets_[seen];
      if (pointer_bytes(first_copy) < inline_bytes(text)) {
        pointer(first_copy);
        return;
      }
    } else {
      string_offsets_.push_back(static_cast<std::uint32_t>(out_->size()));
    }
    control(kMmdbString, static_cast<std::uint32_t>(text.size()));
    out_->insert(out_->end(), text.begin(), text.end());
  }

  static std::uint32_t inline_bytes(std::string_view text) {
    const std::size_t n = text.size();
    return static_cast<std::uint32_t>(n + (n < 29 ? 1 : n < 285 ? 2 : n < 65821 ? 3 : 4));
  }
  static std::uint32_t pointer_bytes(std::uint32_t offset) {
    return offset < 2048 ? 2 : offset < 526336 ? 3 : offset < 134744064 ? 4 : 5;
  }
  void pointer(std::uint32_t offset) {
    if (offset < 2048) {
      out_->push_back(static_cast<std::uint8_t>(0x20 | (offset >> 8)));
      out_->push_back(static_cast<std::uint8_t>(offset));
    } else if (offset < 526336) {
      const std::uint32_t v = offset - 2048;
      out_->push_back(static_cast<std::uint8_t>(0x28 | (v >> 16)));
      big_endian(v, 2);
    } else if (offset < 134744064) {
      const std::uint32_t v = offset - 526336;
      out_->push_back(static_cast<std::uint8_t>(0x30 | (v >> 24)));
      big_endian(v, 3);
    } else {
      out_->push_back(0x38);
      big_endian(offset, 4);
    }
  }
  void big_endian(std::uint32_t value, int bytes) {
    for (int i = bytes; i-- > 0;) out_->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  std::vector<std::uint8_t>* out_;
  TextPairs strings_;                          // the strings written, each once
  std::vector<std::uint32_t> string_offsets_;  // per string, its first copy
};

// Whether `text` (UTF-8) has a CJK character: the names of such texts go
// under zh-CN.
bool has_cjk(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    // U+3000 to U+9FFF: lead bytes E3 to E9; U+F900 to U+FAFF: EF A4 to EF AB;
    // U+20000 to U+3FFFF: F0 A0 to F0 BF.
    const auto next = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
    if ((byte >= 0xE3 && byte <= 0xE9) || (byte == 0xEF && next >= 0xA4 && next <= 0xAB) ||
        (byte == 0xF0 && next >= 0xA0)) {
      return true;
    }
  }
  return false;
}

// A number of the whole text, or false.
template <typename Number>
bool number_of(std::string_view text, Number* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// What the GeoIP2 maps written hold, for the metadata.
struct Geoip2Seen {
  std::set<std::string> languages;
  bool city = false;  // a location with a city or region
};

// Writes the GeoIP2 map of `l`; the schema is drawn in the header.
void encode_geoip2(DataEncoder* e, const Location& l, const std::string& language,
                   Geoip2Seen* seen) {
  const auto has = [&l](Field f) { return !l[f].empty(); };
  const auto names = [&](std::string_view text) {
    const std::string& lang = !language.empty() ? language
                              : has_cjk(text)   ? std::string("zh-CN")
                                                : std::string("en");
    seen->languages.insert(lang);
    e->string("names");
    e->control(kMmdbMap, 1);
    e->string(lang);
    e->string(text);
  };
  double latitude = 0;
  double longitude = 0;
  std::uint32_t asn = 0;
  const bool has_latitude = number_of(l[Field::kLatitude], &latitude);
  const bool has_longitude = number_of(l[Field::kLongitude], &longitude);
  std::string_view asn_text = l[Field::kAsn];
  if (asn_text.size() > 2 && (asn_text.substr(0, 2) == "AS" || asn_text.substr(0, 2) == "as")) {
    asn_text.remove_prefix(2);
  }
  const bool has_asn = number_of(asn_text, &asn);
  const bool country = has(Field::kCountry) || has(Field::kCountryCode);
  const bool region = has(Field::kRegion) || has(Field::kRegionCode);
  const bool location = has_latitude || has_longitude || has(Field::kTimeZone);
  const bool aso = has_asn && has(Field::kIsp);
  seen->city = seen->city || has(Field::kCity) || region;
  e->control(kMmdbMap, has(Field::kCity) + has(Field::kContinentCode) + country + location +
                           has(Field::kPostalCode) + region + has(Field::kIsp) +
                           has(Field::kOwner) + has_asn + aso);
  if (has(Field::kCity)) {
    e->string("city");
    e->control(kMmdbMap, 1);
    names(l[Field::kCity]);
  }
  if (has(Field::kContinentCode)) {
    e->string("continent");
    e->control(kMmdbMap, 1);
    e->string("code");
    e->string(l[Field::kContinentCode]);
  }
  if (country) {
    e->string("country");
    e->control(kMmdbMap, has(Field::kCountryCode) + has(Field::kCountry));
    if (has(Field::kCountryCode)) {
      e->string("iso_code");
      e->string(l[Field::kCountryCode]);
    }
    if (has(Field::kCountry)) names(l[Field::kCountry]);
  }
  if (location) {
    e->string("location");
    e->control(kMmdbMap, has_latitude + has_longitude + has(Field::kTimeZone));
    if (has_latitude) {
      e->string("latitude");
      e->double_number(latitude);
    }
    if (has_longitude) {
      e->string("longitude");
      e->double_number(longitude);
    }
    if (has(Field::kTimeZone)) {
      e->string("time_zone");
      e->string(l[Field::kTimeZone]);
    }
  }
  if (has(Field::kPostalCode)) {
    e->string("postal");
    e->control(kMmdbMap, 1);
    e->string("code");
    e->string(l[Field::kPostalCode]);
  }
  if (region) {
    // ISO 3166-2 "CN-GD": the subdivision's own code is the part after the
    // country's.
    std::string_view code = l[Field::kRegionCode];
    if (const std::size_t dash = code.find('-'); dash != std::string_view::npos) {
      code.remove_prefix(dash + 1);
    }
    e->string("subdivisions");
    e->control(kMmdbArray, 1);
    e->control(kMmdbMap, !code.empty() + has(Field::kRegion));
    if (!code.empty()) {
      e->string("iso_code");
      e->string(code);
    }
    if (has(Field::kRegion)) names(l[Field::kRegion]);
  }
  if (has(Field::kIsp)) {
    e->string("isp");
    e->string(l[Field::kIsp]);
  }
  if (has(Field::kOwner)) {
    e->string("organization");
    e->string(l[Field::kOwner]);
  }
  if (has_asn) {
    e->string("autonomous_system_number");
    e->unsigned_number(kMmdbUint32, asn);
  }
  if (aso) {
    e->string("autonomous_system_organization");
    e->string(l[Field::kIsp]);
  }
}

// A node's two records, big-endian; 28-bit records share the middle byte,
// the left record's top bits in its high nibble.
void put_node(std::uint8_t* node, std::uint32_t record_size, std::uint32_t left,
              std::uint32_t right) {
  switch (record_size) {
    case 24:
      node[0] = static_cast<std::uint8_t>(left >> 16);
      node[1] = static_cast<std::uint8_t>(left >> 8);
      node[2] = static_cast<std::uint8_t>(left);
      node[3] = static_cast<std::uint8_t>(right >> 16);
      node[4] = static_cast<std::uint8_t>(right >> 8);
      node[5] = static_cast<std::uint8_t>(right);
      break;
    case 28:
      node[0] = static_cast<std::uint8_t>(left >> 16);
      node[1] = static_cast<std::uint8_t>(left >> 8);
      node[2] = static_cast<std::uint8_t>(left);
      node[3] = static_cast<std::uint8_t>(((left >> 20) & 0xF0) | ((right >> 24) & 0x0F));
      node[4] = static_cast<std::uint8_t>(right >> 16);
      node[5] = static_cast<std::uint8_t>(right >> 8);
      node[6] = static_cast<std::uint8_t>(right);
      break;
    default:
      for (int i = 0; i < 4; ++i) {
        node[i] = static_cast<std::uint8_t>(left >> (24 - 8 * i));
        node[4 + i] = static_cast<std::uint8_t>(right >> (24 - 8 * i));
      }
  }
}

// The leaves of the tree over `ranges` (in address order, not touching
// when of one value): the CIDR blocks of each range and of each gap.
template <typename Address>
std::uint64_t leaves_of(const std::vector<RangeOf<Address>>& ranges) {
  std::uint64_t leaves = 0;
  Address next = 0;
  bool at_end = false;
  for (const RangeOf<Address>& range : ranges) {
    if (range.start > next) leaves += cidr_block_count<Address>(next, range.start - 1);
    leaves += cidr_block_count<Address>(range.start, range.end);
    at_end = range.end == kLast<Address>;
    next = range.end + 1;
  }
  if (!at_end) leaves += cidr_block_count<Address>(next, kLast<Address>);
  return leaves;
}

// Writes a part of the tree over `ranges` (in address order, not touching
// when of one value), numbering its nodes in preorder from `first` on, the
// part's root first. Its leaves are the ranges' and the gaps' fewest CIDR
// blocks, taken in address order: a leaf starts the right half of the
// deepest node it shares with the leaf before it, which is then complete,
// and below that it is reached through new nodes, each the left half of
// the one above. So a leaf costs a few steps and a node one record pair;
// the nodes are one fewer than the leaves.
template <typename Address, typename ValueOf, typename Sink>
class TreeWriter {
 public:
  // `sink` takes each node's records.
  TreeWriter(const std::vector<RangeOf<Address>>& ranges, std::uint64_t first, Sink* sink,
             ValueOf value_of)
      : ranges_(ranges), first_(first), next_(first), sink_(sink), value_of_(value_of) {}

  // The part of two leaves or more: all its nodes.
  void write_all() {
    const std::uint32_t no_data = value_of_({Ref::kNoData, 0});
    Address next = 0;
    for (const RangeOf<Address>& range : ranges_) {
      if (range.start > next) blocks(next, range.start - 1, no_data);
      blocks(range.start, range.end, value_of_(range.value));
      if (range.end == kLast<Address>) return;
      next = range.end + 1;
    }
    blocks(next, kLast<Address>, no_data);
  }

  void write(std::uint32_t index, Ref left, Ref right) {
    sink_->put(first_ + index, value_of_(left), value_of_(right));
  }

  std::uint64_t nodes() const { return next_ - first_; }

 private:
  static constexpr int kAddressBits = kBits<Address>;

  // The leaves of [start, end], not the whole space: from `start`, each
  // the largest block that starts there and ends by `end`. The cut of
  // cidr_each (ranges/cidr.h), written out here because each leaf takes the
  // alignment it finds.
  void blocks(Address start, Address end, std::uint32_t value) {
    for (;;) {
      const int aligned = start == 0 ? kAddressBits : cidr_trailing_zeros<Address>(start);
      const Address span = end - start;
      const int size = std::min(aligned, cidr_bit_width<Address>(span + 1) - 1);
      leaf(start, aligned, size, value);
      const Address block_last = start + ((Address{1} << size) - 1);
      if (block_last == end) return;
      start = block_last + 1;
    }
  }

  // The leaf of 2^size addresses from `start`, which has `aligned`
  // trailing zero bits.
  void leaf(Address start, int aligned, int size, std::uint32_t value) {
    const int depth = kAddressBits - size;
    int below = 0;  // the depth of the first new node
    if (start != 0) {
      const int shared = kAddressBits - 1 - aligned;
      const Open& node = open_[shared];
      sink_->put(node.number, node.left,
                 shared + 1 == depth ? value : static_cast<std::uint32_t>(next_));
      below = shared + 1;
    }
    for (; below < depth; ++below) {
      const std::uint64_t number = next_++;
      sink_->numbered(number);
      open_[below] = {number, below + 1 == depth ? value : static_cast<std::uint32_t>(number + 1)};
    }
  }

  // A node whose right record waits for the next leaf in its right half.
  struct Open {
    std::uint64_t number;
    std::uint32_t left;
  };

  const std::vector<RangeOf<Address>>& ranges_;
  std::uint64_t first_;
  std::uint64_t next_;  // the number the next new node takes
  Sink* sink_;
  ValueOf value_of_;
  Open open_[kAddressBits] = {};
};

// Where the tree's nodes go: the whole tree in memory.
class TreeInMemory {
 public:
  TreeInMemory(std::uint8_t* nodes, std::uint32_t record_size)
      : nodes_(nodes), record_size_(record_size) {}
  void numbered(std::uint64_t) {}
  void put(std::uint64_t index, std::uint32_t left, std::uint32_t right) {
    std::uint8_t* node = nodes_ + index * (record_size_ / 4);
    put_node(node, record_size_, left, right);
  }

 private:
  std::uint8_t* nodes_;
  std::uint32_t record_size_;
};

// Where the tree's nodes go: into a file, through a window of nodes that is
// written out whole once the numbering has passed it. Nodes are numbered in
// preorder and finished once their right half begins, so a node still open
// when its window goes out (an ancestor of the nodes being numbered, one of
// at most 128) is kept aside and written in its place at the end.
// There are two windows: while one is written out, on a thread of its own,
// the nodes go on into the other.
class TreeToFile {
 public:
  TreeToFile(ReplacementFile* file, std::uint32_t record_size, std::uint64_t window_nodes)
      : file_(file),
        record_size_(record_size),
        node_bytes_(record_size / 4),
        window_nodes_(window_nodes),
        storage_{std::make_unique<std::uint8_t[]>(window_nodes * node_bytes_ + kPage - 1),
                 std::make_unique<std::uint8_t[]>(window_nodes * node_bytes_ + kPage - 1)},
        windows_{page_aligned(storage_[0].get()), page_aligned(storage_[1].get())} {}
  TreeToFile(const TreeToFile&) = delete;
  TreeToFile& operator=(const TreeToFile&) = delete;
  ~TreeToFile() { wait_for_writer(); }

  void numbered(std::uint64_t index) {
    if (index >= base_ + window_nodes_) write_window(window_nodes_);
  }
  void put(std::uint64_t index, std::uint32_t left, std::uint32_t right) {
    std::uint8_t* node;
    if (index >= base_) {
      node = windows_[current_] + (index - base_) * node_bytes_;
    } else {
      late_.push_back({index, {}});
      node = late_.back().bytes;
    }
    put_node(node, record_size_, left, right);
  }
  // Writes out the last window, of the nodes numbered up to `count`.
  bool finish(std::uint64_t count) {
    write_window(count - base_);
    wait_for_writer();
    return ok_;
  }
  // Writes the nodes kept aside in their places; after every append.
  bool write_late_nodes() {
    for (const Late& late : late_) {
      if (!ok_) break;
      ok_ = replacement_write_at(file_, late.index * node_bytes_, late.bytes, node_bytes_, &error_);
    }
    return ok_;
  }
  const std::string& error() const { return error_; }

 private:
  struct Late {
    std::uint64_t index;
    std::uint8_t bytes[8];
  };
  // Hands the window's first `nodes` nodes to the writing thread, once it
  // is done with the last window, and goes on in the other window.
  void write_window(std::uint64_t nodes) {
    wait_for_writer();
    if (ok_) {
      const auto write = [this, bytes = windows_[current_], size = nodes * node_bytes_] {
        ok_ = replacement_write(file_, bytes, size, &error_);
      };
      // A small window is written at once: a thread would cost more.
      if (nodes * node_bytes_ < kThreadedWindowBytes) {
        write();
      } else {
        try {
          writer_ = std::thread(write);
        } catch (const std::system_error&) {
          write();  // no thread to be had: written here, at once
        }
      }
    }
    current_ ^= 1;
    base_ += nodes;
  }
  void wait_for_writer() {
    if (writer_.joinable()) writer_.join();
  }
  static constexpr std::uint64_t kThreadedWindowBytes = std::uint64_t{1} << 20;

  ReplacementFile* file_;
  std::uint32_t record_size_;
  std::uint32_t node_bytes_;
  std::uint64_t window_nodes_;
  // Each window starts on a page, so that whole windows (whole pages at
  // the default size) may be written around the page cache.
  static constexpr std::uintptr_t kPage = kUncachedWritePage;
  static std::uint8_t* page_aligned(std::uint8_t* bytes) {
    return bytes + (kPage - reinterpret_cast<std::uintptr_t>(bytes) % kPage) % kPage;
  }
  std::unique_ptr<std::uint8_t[]> storage_[2];
  std::uint8_t* windows_[2];
  int current_ = 0;         // the window being filled
  std::uint64_t base_ = 0;  // the first node of that window
  std::vector<Late> late_;
  // The writing thread's, while it runs; read only once it has ended.
  std::thread writer_;
  bool ok_ = true;
  std::string error_;
};

// The prefixes that lead to the IPv4 part.
constexpr Uint128 kMappedFirst = kIpv4MappedFirst;
constexpr Uint128 k6to4First = Uint128{0x2002} << 112;
constexpr Uint128 k6to4Last = k6to4First | ((Uint128{1} << 112) - 1);

// The IPv6 tree's ranges, made as the IPv6 data comes in address order:
// the data and, at ::/96, ::ffff:0:0/96 and (when asked) 2002::/16, the
// IPv4 part. Data of an alias's own prefix wins over the alias; ::/96 is
// the IPv4 part's own place, and IPv6 data there cannot be stored. So the
// data are cut only at ::/96, and an alias goes in once the data have
// passed its prefix without touching it.
class Ipv6TreeRanges {
 public:
  Ipv6TreeRanges(std::vector<Range6>* out, bool alias_6to4, MmdbImage* image)
      : out_(out), image_(image) {
    specials_[count_++] = {0, UINT32_MAX, nullptr};
    specials_[count_++] = {kMappedFirst, kIpv4MappedLast, &image->mapped_alias_left_out};
    if (alias_6to4) specials_[count_++] = {k6to4First, k6to4Last, &image->alias_6to4_left_out};
  }

  // The value the IPv4 part is reached by; before the first add.
  void set_ipv4_root(Ref root) { ipv4_root_ = root; }

  // IPv6 data, after the ranges added before it.
  void add(Uint128 start, Uint128 end, Ref value) {
    if (data_ranges_ == 0 || !(value == last_value_ && start == last_end_ + 1)) ++data_ranges_;
    last_value_ = value;
    last_end_ = end;
    for (std::size_t i = 1; i < count_; ++i) {
      Special& alias = specials_[i];
      if (!alias.dropped() && alias.first <= end && start <= alias.last) *alias.left_out = true;
    }
    const Special& ipv4_place = specials_[0];
    if (start <= ipv4_place.last) {
      image_->ipv6_in_ipv4_part += std::min(ipv4_place.last, end) - start + 1;
      if (end <= ipv4_place.last) return;
      start = ipv4_place.last + 1;
    }
    place_specials_before(start);
    push_range(out_, start, end, value);
  }

  // After the last add.
  void finish() { place_specials_before(kLast<Uint128>); }

  // The IPv6 data's ranges, neighbours of one value counted once.
  std::uint64_t data_ranges() const { return data_ranges_; }

 private:
  struct Special {
    Uint128 first;
    Uint128 last;
    bool* left_out;  // an alias's: set when data of its prefix came
    bool dropped() const { return left_out != nullptr && *left_out; }
  };

  // Places the specials that begin before `start`.
  void place_specials_before(Uint128 start) {
    for (; placed_ < count_ && specials_[placed_].first < start; ++placed_) {
      const Special& special = specials_[placed_];
      // An IPv4 part without data leaves a gap.
      if (!special.dropped() && ipv4_root_.kind != Ref::kNoData) {
        push_range(out_, special.first, special.last, ipv4_root_);
      }
    }
  }

  std::vector<Range6>* out_;
  MmdbImage* image_;
  Special specials_[3];  // in address order
  std::size_t count_ = 0;
  std::size_t placed_ = 0;  // specials placed so far
  Ref ipv4_root_{Ref::kNoData, 0};
  std::uint64_t data_ranges_ = 0;
  Ref last_value_{Ref::kNoData, 0};
  Uint128 last_end_ = 0;
};

void encode_metadata(const MmdbWriteOptions& options, const std::string& database_type,
                     const std::set<std::string>& languages, std::uint32_t node_count,
                     std::uint32_t record_size, std::vector<std::uint8_t>* out) {
  out->assign(kMarker.begin(), kMarker.end());
  std::vector<std::uint8_t> map;
  DataEncoder e(&map);
  e.control(kMmdbMap, 9);
  e.string("binary_format_major_version");
  e.unsigned_number(kMmdbUint16, 2);
  e.string("binary_format_minor_version");
  e.unsigned_number(kMmdbUint16, 0);
  e.string("build_epoch");
  e.unsigned_number(kMmdbUint64, options.build_epoch);
  e.string("database_type");
  e.string(database_type);
  e.string("description");
  e.control(kMmdbMap, 1);
  e.string("en");
  e.string(options.description);
  e.string("ip_version");
  e.unsigned_number(kMmdbUint16, 6);
  e.string("languages");
  e.control(kMmdbArray, static_cast<std::uint32_t>(languages.size()));
  for (const std::string& language : languages) e.string(language);
  e.string("node_count");
  e.unsigned_number(kMmdbUint32, node_count);
  e.string("record_size");
  e.unsigned_number(kMmdbUint16, record_size);
  out->insert(out->end(), map.begin(), map.end());
}

}  // namespace

namespace {

// What the tree is made of, once the ranges are read and the data written.
struct TreePlan {
  std::vector<Range> list;    // the IPv4 part's ranges, covering it all
  std::vector<Range6> tree6;  // the IPv6 tree's ranges, with gaps
  std::vector<std::uint32_t> data_offsets;
  std::uint64_t leaves = 0;  // of the IPv4 part
  std::uint64_t leaves6 = 0;
  std::uint64_t ipv4_nodes = 0;
  std::uint64_t ipv6_nodes = 0;
  std::uint64_t node_count = 0;
  std::uint32_t record_size = 0;
};

bool plan_tree(IpDatabase* ranges, const MmdbWriteOptions& options, MmdbImage* image,
               TreePlan* plan, std::string* error) {
  for (const std::string* text :
       {&options.database_type, &options.description, &options.language}) {
    if (text->size() > kMmdbMaxSize) {
      *error = "a database_type or description of " + std::to_string(text->size()) +
               " bytes; a MaxMind DB string holds at most " + std::to_string(kMmdbMaxSize);
      return false;
    }
  }
  // The ranges of each family, each location's data written once as it
  // first comes.
  std::vector<Range>& list = plan->list;
  std::vector<std::uint32_t>& data_offsets = plan->data_offsets;
  TextPairs locations;                           // (country, area), numbered as data_offsets
  std::vector<std::uint32_t> location_of_texts;  // by the database's number for them
  DataEncoder data(&image->data);
  image->data.clear();
  // Either family may take every record; room not used is never touched.
  list.reserve(ranges->count);
  plan->tree6.reserve(std::size_t{ranges->count} + 3);
  Ipv6TreeRanges tree6(&plan->tree6, options.alias_6to4, image);
  // Once the IPv4 part is whole: its own nodes, or one value for all of it.
  bool ipv4_planned = false;
  const auto plan_ipv4_part = [&] {
    plan->leaves = leaves_of(list);
    plan->ipv4_nodes = plan->leaves - 1;
    tree6.set_ipv4_root(plan->leaves == 1 ? list[0].value : Ref{Ref::kIpv4, 0});
    ipv4_planned = true;
  };
  Uint128 next_start = 0;
  bool ipv4_done = false;
  bool ipv6_done = false;
  bool in_ipv6 = false;
  const char* last_country = nullptr;
  const char* last_area = nullptr;
  Ref last_value{Ref::kNoData, 0};
  std::uint32_t area_key = TextPairs::npos;  // the data's map keys, once looked up
  std::uint32_t country_key = TextPairs::npos;
  const bool geoip2 = options.schema == MmdbSchema::kGeoip2;
  Geoip2Seen seen;
  // Locations without the database's number for them, by their fields.
  std::unordered_map<std::string, std::uint32_t> location_of_fields;
  std::string fields_key;
  // Records are read a few ahead, so that the strings of a location not
  // yet written are on their way into the cache when it is written.
  const auto new_location = [&](const IpRecord& r) {
    return r.texts == kUnknownTexts || r.texts >= location_of_texts.size() ||
           location_of_texts[r.texts] == kUnknownTexts;
  };
  // The value of a record's location in the GeoIP2 schema, its data
  // written when it first comes.
  const auto geoip2_value = [&](const IpRecord& record, Ref* value) {
    if (!record_has_location(record)) return true;
    Location location;
    if (record.location != nullptr) {
      location = *record.location;
    } else {  // two texts alone: the fields they hold
      location[Field::kPlace] = record.country;
      location[Field::kArea] = record.area;
      SplitPlace split;
      split_place(record.country, record.area, &split);
      split_place_fill(split, &location);
    }
    std::uint32_t index;
    if (record.texts != kUnknownTexts) {
      if (record.texts >= location_of_texts.size()) {
        location_of_texts.resize(std::size_t{record.texts} + 1, kUnknownTexts);
      }
      index = location_of_texts[record.texts];
      if (index == kUnknownTexts) {
        index = location_of_texts[record.texts] = static_cast<std::uint32_t>(data_offsets.size());
      }
    } else {
      location_fields_text(location, &fields_key);
      fields_key.append(location[Field::kPlace]).push_back('\0');
      fields_key.append(location[Field::kArea]);
      index = location_of_fields
                  .emplace(fields_key, static_cast<std::uint32_t>(data_offsets.size()))
                  .first->second;
    }
    *value = {Ref::kData, index};
    if (index != data_offsets.size()) return true;
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      if (location.text[f].size() > kMmdbMaxSize) {
        *error = "range " + record_range_text(record) + ": a text of " +
                 std::to_string(location.text[f].size()) +
                 " bytes; a MaxMind DB string holds at most " + std::to_string(kMmdbMaxSize);
        return false;
      }
    }
    data_offsets.push_back(static_cast<std::uint32_t>(image->data.size()));
    seen.city = seen.city || !location[Field::kCity].empty() || !location[Field::kRegion].empty();
    const std::string_view kept = location[Field::kRecord];
    if (kept.size() > kMmdbRecordTag.size() && kept.starts_with(kMmdbRecordTag)) {
      const std::string_view map = kept.substr(kMmdbRecordTag.size());
      const MmdbSection from{reinterpret_cast<const std::uint8_t*>(map.data()),
                             static_cast<std::uint32_t>(map.size())};
      if (map.size() >= UINT32_MAX || !data.copy(from, 0, 0, false, &seen.languages, error)) {
        *error = "range " + record_range_text(record) + ": its MaxMind DB record: " + *error;
        return false;
      }
      return true;
    }
    encode_geoip2(&data, location, options.language, &seen);
    return true;
  };
  RecordsAhead records(ranges);
  while (const IpRecord* next = records.next(
             [&](const IpRecord& r) {
               if (new_location(r)) data.prefetch_strings(r.country, r.area, false);
             },
             [&](const IpRecord& r) {
               if (new_location(r)) data.prefetch_strings(r.country, r.area, true);
             })) {
    const IpRecord& record = *next;
    const Uint128 start = record_start(record);
    const Uint128 end = record_end(record);
    if (record.ipv6 && !in_ipv6 && list.empty()) {
      // IPv6 alone (one family chosen): the IPv4 part has no data.
      push_range(&list, std::uint32_t{0}, UINT32_MAX, Ref{Ref::kNoData, 0});
      ipv4_done = true;
    }
    if (record.ipv6 && ipv4_done && !in_ipv6) {
      in_ipv6 = true;
      next_start = 0;
      plan_ipv4_part();
    }
    if ((record.ipv6 ? !ipv4_done || ipv6_done : ipv4_done) || start != next_start || end < start) {
      *error = "ranges that do not follow one another";
      return false;
    }
    next_start = end + 1;
    (record.ipv6 ? ipv6_done : ipv4_done) = end == family_max(record_family(record));
    Ref value{Ref::kNoData, 0};
    if (geoip2) {
      if (!geoip2_value(record, &value)) return false;
    } else if (record.country == last_country && record.area == last_area) {
      value = last_value;  // the same texts again: `ranges` keeps its texts stable
    } else if (record.country[0] != '\0' || record.area[0] != '\0') {
      // The database's own number for the texts, where it gives one, spares
      // a lookup of them.
      std::uint32_t location;
      if (record.texts == kUnknownTexts) {
        location = locations.intern(record.country, record.area);
      } else {
        if (record.texts >= location_of_texts.size()) {
          location_of_texts.resize(std::size_t{record.texts} + 1, kUnknownTexts);
        }
        location = location_of_texts[record.texts];
        if (location == kUnknownTexts) {
          location = location_of_texts[record.texts] =
              static_cast<std::uint32_t>(data_offsets.size());
        }
      }
      if (location == data_offsets.size()) {
        const std::size_t longest = std::max(std::strlen(record.country), std::strlen(record.area));
        if (longest > kMmdbMaxSize) {
          *error = "range " + record_range_text(record) + ": a text of " + std::to_string(longest) +
                   " bytes; a MaxMind DB string holds at most " + std::to_string(kMmdbMaxSize);
          return false;
        }
        data_offsets.push_back(static_cast<std::uint32_t>(image->data.size()));
        data.control(kMmdbMap, 2);
        data.repeated_string("area", &area_key);
        data.string(record.area);
        data.repeated_string("country", &country_key);
        data.string(record.country);
      }
      value = {Ref::kData, location};
    }
    last_country = record.country;
    last_area = record.area;
    last_value = value;
    if (record.ipv6) {
      if (value.kind != Ref::kNoData) tree6.add(start, end, value);
    } else {
      push_range(&list, record.start, record.end, value);
    }
  }
  if (list.empty()) {  // no ranges at all: nothing has data
    push_range(&list, std::uint32_t{0}, UINT32_MAX, Ref{Ref::kNoData, 0});
    ipv4_done = true;
  }
  if (!ipv4_done || (in_ipv6 && !ipv6_done)) {
    *error = "ranges that do not reach the last address";
    return false;
  }

  if (!ipv4_planned) plan_ipv4_part();
  tree6.finish();
  image->ranges = static_cast<std::uint32_t>(list.size() + tree6.data_ranges());
  image->ipv6_ranges = static_cast<std::uint32_t>(tree6.data_ranges());
  // The IPv6 tree around the IPv4 part, from its root: at least one node.
  const std::uint64_t leaves6 = plan->leaves6 = leaves_of(plan->tree6);
  const std::uint64_t ipv6_nodes = plan->ipv6_nodes = leaves6 == 1 ? 1 : leaves6 - 1;

  // Numbers: the IPv6 tree from its root, then the IPv4 part in preorder.
  const std::uint64_t node_count = plan->node_count = ipv6_nodes + plan->ipv4_nodes;
  const std::uint64_t largest = node_count + kSeparatorSize + image->data.size();
  std::uint32_t record_size = 24;
  while (record_size <= 32 && largest >= (std::uint64_t{1} << record_size)) record_size += 4;
  if (record_size > 32) {
    *error = "a file past the 4 GiB that 32-bit records can address";
    return false;
  }
  plan->record_size = record_size;
  image->node_count = static_cast<std::uint32_t>(node_count);
  image->record_size = record_size;
  image->database_type = options.database_type;
  if (geoip2 && options.database_type_by_content) {
    image->database_type += seen.city ? "-City" : "-Country";
  }
  encode_metadata(options, image->database_type, seen.languages, image->node_count, record_size,
                  &image->metadata);
  return true;
}

// Hands every node of the tree to `sink`, in the order of their numbers.
template <typename Sink>
bool write_tree(const TreePlan& plan, Sink* sink, std::string* error) {
  const auto value_of = [&plan](Ref ref) -> std::uint32_t {
    switch (ref.kind) {
      case Ref::kIpv6:
        return ref.index;
      case Ref::kIpv4:
        return static_cast<std::uint32_t>(plan.ipv6_nodes + ref.index);
      case Ref::kData:
        return static_cast<std::uint32_t>(plan.node_count + kSeparatorSize +
                                          plan.data_offsets[ref.index]);
      case Ref::kNoData:
        break;
    }
    return static_cast<std::uint32_t>(plan.node_count);
  };
  TreeWriter writer6(plan.tree6, 0, sink, value_of);
  if (plan.leaves6 == 1) {
    // A root of two equal records: the one range's value, or no data.
    sink->numbered(0);
    const Ref all = plan.tree6.empty() ? Ref{Ref::kNoData, 0} : plan.tree6[0].value;
    writer6.write(0, all, all);
  } else {
    writer6.write_all();
    if (writer6.nodes() != plan.ipv6_nodes) {
      *error = "a search tree of another size than its ranges make";  // never, as ranges merge
      return false;
    }
  }
  if (plan.leaves > 1) {
    TreeWriter writer(plan.list, plan.ipv6_nodes, sink, value_of);
    writer.write_all();
    if (writer.nodes() != plan.ipv4_nodes) {
      *error = "a search tree of another size than its ranges make";  // never, as ranges merge
      return false;
    }
  }
  return true;
}

}  // namespace

bool mmdb_build(IpDatabase* ranges, const MmdbWriteOptions& options, MmdbImage* image,
                std::string* error) {
  TreePlan plan;
  if (!plan_tree(ranges, options, image, &plan, error)) return false;
  const std::uint32_t node_bytes = plan.record_size / 4;
  // Every byte of the tree is written below, so its block is not cleared
  // first; the separator is.
  image->tree_size = plan.node_count * node_bytes + kSeparatorSize;
  image->tree.reset(new std::uint8_t[image->tree_size]);
  std::fill_n(image->tree.get() + image->tree_size - kSeparatorSize, kSeparatorSize, 0);
  TreeInMemory sink(image->tree.get(), plan.record_size);
  return write_tree(plan, &sink, error);
}

bool mmdb_write(IpDatabase* ranges, const MmdbWriteOptions& options,
                const std::filesystem::path& path, MmdbWritten* written, std::string* error) {
  MmdbImage image;  // without its tree, which goes to the file as it is made
  TreePlan plan;
  if (!plan_tree(ranges, options, &image, &plan, error)) return false;
  written->record_size = image.record_size;
  written->ranges = image.ranges;
  written->ipv6_ranges = image.ipv6_ranges;
  written->mapped_alias_left_out = image.mapped_alias_left_out;
  written->alias_6to4_left_out = image.alias_6to4_left_out;
  written->ipv6_in_ipv4_part = image.ipv6_in_ipv4_part;
  written->database_type = image.database_type;
  ReplacementFile file;
  TreeToFile sink(&file, plan.record_size,
                  std::clamp<std::uint64_t>(options.window_nodes, 1, plan.node_count));
  if (!replacement_begin(path, &file, error)) return false;
  const std::uint8_t separator[kSeparatorSize] = {};
  const bool ok = write_tree(plan, &sink, error) && sink.finish(plan.node_count) &&
                  replacement_write(&file, separator, kSeparatorSize, error) &&
                  replacement_write(&file, image.data.data(), image.data.size(), error) &&
                  replacement_write(&file, image.metadata.data(), image.metadata.size(), error) &&
                  sink.write_late_nodes() && replacement_commit(&file, error);
  if (!ok && !sink.error().empty()) *error = sink.error();
  return ok;
}

}  // namespace ipconv
