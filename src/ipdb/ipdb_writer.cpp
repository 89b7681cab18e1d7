// Writer of .ipdb files; what it writes is told in the header.
#include "ipdb/ipdb_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "base/bytes.h"
#include "base/json.h"
#include "ipdb/ipdb_reader.h"
#include "location/place_split.h"
#include "platform/large_pages.h"
#include "platform/platform.h"

namespace ipconv {
namespace {

// A child while the tree is made: a node's number, or data (the flag and
// the record's offset), or no data; node_count is added to data once the
// nodes are counted.
constexpr std::uint32_t kDataFlag = 0x80000000u;
constexpr std::uint32_t kNoData = 0xFFFFFFFFu;

template <typename Address>
struct RangeOf {
  Address start;
  Address end;
  std::uint32_t data;  // offset in the data section
};

// The nodes, 8 bytes each: two big-endian children, in preorder, in
// chunks of 2 MiB that are never moved and go to the file as they are.
class Nodes {
 public:
  static constexpr std::size_t kChunkBytes = kLargePageSize;
  static constexpr std::uint32_t kChunkNodes = kChunkBytes / 8;

  // A new node; past the nodes a child can name, node 0 again, and full()
  // says so.
  std::uint32_t add() {
    if (count_ >= kDataFlag - 1) {
      full_ = true;
      return 0;
    }
    if (count_ % kChunkNodes == 0) {
      chunks_.emplace_back(LargePageAllocator<std::uint8_t>().allocate(kChunkBytes));
    }
    return count_++;
  }
  void set(std::uint32_t node, std::uint32_t left, std::uint32_t right) {
    std::uint8_t* p = at(node);
    store_be32(p, left);
    store_be32(p + 4, right);
  }
  std::uint8_t* at(std::uint32_t node) {
    return chunks_[node / kChunkNodes].get() + std::size_t{node % kChunkNodes} * 8;
  }
  // Moves nodes 1 to count() - 2 up one place, a chunk at a time, for a
  // node 1 of its own after a node just added.
  void shift_up_from_one() {
    for (std::size_t c = chunks_.size(); c-- > 0;) {
      const auto lo = static_cast<std::uint32_t>(std::max<std::size_t>(2, c * kChunkNodes));
      const auto hi = static_cast<std::uint32_t>(
          std::min<std::size_t>(count_, (c + 1) * std::size_t{kChunkNodes}));
      if (lo >= hi) continue;
      std::memmove(at(lo) + 8, at(lo), std::size_t{hi - lo - 1} * 8);
      std::copy(at(lo - 1), at(lo - 1) + 8, at(lo));  // from the chunk before, at its start
    }
  }
  std::uint32_t count() const { return count_; }
  bool full() const { return full_; }
  // The bytes of chunk `i` in use.
  std::size_t chunks() const { return chunks_.size(); }
  const std::uint8_t* chunk(std::size_t i) const { return chunks_[i].get(); }
  std::size_t chunk_size(std::size_t i) const {
    return i + 1 < chunks_.size() ? kChunkBytes : (std::size_t{count_} - i * kChunkNodes) * 8;
  }

 private:
  struct ChunkFree {
    void operator()(std::uint8_t* chunk) const {
      LargePageAllocator<std::uint8_t>().deallocate(chunk, kChunkBytes);
    }
  };
  std::vector<std::unique_ptr<std::uint8_t[], ChunkFree>> chunks_;
  std::uint32_t count_ = 0;
  bool full_ = false;
};

// The tree over one family's ranges (in address order, not touching when
// of one value) from a block of 2^(bits - depth) addresses: a node, or
// the value of the one range that holds the block whole, or no data.
template <typename Address>
class TreeMaker {
 public:
  static constexpr int kBits = sizeof(Address) * 8;
  TreeMaker(const std::vector<RangeOf<Address>>& ranges, Nodes* nodes)
      : ranges_(ranges), nodes_(nodes) {}

  // `inner` makes the block at the IPv4 part (IPv6 only).
  template <typename Inner>
  std::uint32_t build(Address start, int depth, Inner inner) {
    const Address last = depth == 0 ? ~Address{0} : start + ((Address{1} << (kBits - depth)) - 1);
    if constexpr (sizeof(Address) == 16) {
      // The path to ::ffff:0:0/96 is made of nodes whatever it covers.
      if (depth == 96 && start == kIpv4MappedFirst) return inner();
      if (depth < 96 && start <= kIpv4MappedFirst && kIpv4MappedFirst <= last) {
        return split(start, depth, inner);
      }
    }
    while (cursor_ < ranges_.size() && ranges_[cursor_].end < start) ++cursor_;
    if (cursor_ == ranges_.size() || ranges_[cursor_].start > last) return kNoData;
    if (ranges_[cursor_].start <= start && ranges_[cursor_].end >= last) {
      return kDataFlag | ranges_[cursor_].data;
    }
    return split(start, depth, inner);
  }

 private:
  template <typename Inner>
  std::uint32_t split(Address start, int depth, Inner inner) {
    const std::uint32_t node = nodes_->add();
    const std::uint32_t left = build(start, depth + 1, inner);
    const std::uint32_t right =
        build(start + (Address{1} << (kBits - 1 - depth)), depth + 1, inner);
    nodes_->set(node, left, right);
    return node;
  }

  const std::vector<RangeOf<Address>>& ranges_;
  Nodes* nodes_;
  std::size_t cursor_ = 0;
};

// The file's parts: length and metadata, nodes, data.
struct IpdbParts {
  std::vector<std::uint8_t> head;
  Nodes nodes;
  std::vector<std::uint8_t> data;
};

// A distinct location of the view: its fields, or, in a view of two
// texts, those texts.
struct LocationKey {
  const Location* location;
  const char* country;
  const char* area;
  bool operator==(const LocationKey&) const = default;
};
struct LocationKeyHash {
  std::size_t operator()(const LocationKey& k) const {
    return (std::hash<const void*>{}(k.location) * 31 + std::hash<const void*>{}(k.country)) * 31 +
           std::hash<const void*>{}(k.area);
  }
};

// The vendor's fields a location has.
FieldSet vendor_fields_of(const Location& location) {
  FieldSet set = 0;
  for (const IpdbFieldName& name : kIpdbFieldNames) {
    if (!location[name.field].empty()) set |= field_bit(name.field);
  }
  return set;
}

// Appends a record of `texts` apart by TAB to the data section; false,
// with `*error`, for a text with a TAB or a record too long.
bool append_record(const std::vector<std::string_view>& texts, std::vector<std::uint8_t>* data,
                   std::string* error) {
  std::size_t length = texts.size() - 1;
  for (const std::string_view text : texts) {
    if (text.find('\t') != std::string_view::npos) {
      *error =
          "a text holds a TAB, which parts the fields of a record (\"" + std::string(text) + "\")";
      return false;
    }
    length += text.size();
  }
  if (length > UINT16_MAX) {
    *error = "a location of " + std::to_string(length) +
             " bytes, past the 65,535 a record of an .ipdb file can hold";
    return false;
  }
  if (data->size() + 2 + length >= kDataFlag) {
    *error = "data past the 2 GiB this writer's children address";
    return false;
  }
  data->push_back(static_cast<std::uint8_t>(length >> 8));
  data->push_back(static_cast<std::uint8_t>(length));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) data->push_back('\t');
    data->insert(data->end(), texts[i].begin(), texts[i].end());
  }
  return true;
}

bool build_parts(IpDatabase* ranges, const IpdbWriteOptions& options, IpdbParts* parts,
                 IpdbWritten* written, std::string* error) {
  // The data records, and the ranges with a location of each family. Two
  // texts go to the data section as they come; fields wait for the list
  // of those some range has, and ranges name their location by number
  // until then.
  std::vector<std::uint8_t>& data = parts->data;
  data.assign(8, 0);  // the 8 bytes no record starts at
  std::unordered_map<LocationKey, std::uint32_t, LocationKeyHash> record_of;
  std::vector<const Location*> locations;  // fields: by number
  FieldSet present = 0;
  std::vector<RangeOf<std::uint32_t>> ipv4;
  std::vector<RangeOf<Uint128>> ipv6;
  std::string made_country, made_area;
  std::vector<std::string_view> texts;
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(ranges, &record, i); ++i) {
    const Location* location = record.location;
    if (options.vendor_fields) {
      if (location == nullptr || vendor_fields_of(*location) == 0) continue;
    } else if (location == nullptr && record.country[0] == '\0' && record.area[0] == '\0') {
      continue;
    }
    const LocationKey key = location != nullptr ? LocationKey{location, nullptr, nullptr}
                                                : LocationKey{nullptr, record.country, record.area};
    const auto [found, added] = record_of.try_emplace(key);
    if (added && options.vendor_fields) {
      found->second = static_cast<std::uint32_t>(locations.size());
      locations.push_back(location);
      present |= vendor_fields_of(*location);
    } else if (added) {
      std::string_view country = record.country;
      std::string_view area = record.area;
      if (location != nullptr) {
        compose_place(*location, &made_country, &made_area);
        country = made_country;
        area = made_area;
      }
      if (country.empty() && area.empty()) {
        record_of.erase(found);
        continue;
      }
      found->second = static_cast<std::uint32_t>(data.size());
      if (!append_record({country, area}, &data, error)) return false;
    }
    ++written->ranges;
    if (record.ipv6) {
      if (!ipv6.empty() && ipv6.back().data == found->second &&
          ipv6.back().end + 1 == record.start6) {
        ipv6.back().end = record.end6;
      } else {
        ipv6.push_back({record.start6, record.end6, found->second});
      }
    } else {
      ipv4.push_back({record.start, record.end, found->second});
    }
  }

  // The fields written: those some range has, in the vendor's order.
  std::vector<std::string> field_names;
  std::vector<Field> fields;
  if (options.vendor_fields) {
    for (const IpdbFieldName& name : kIpdbFieldNames) {
      if ((present & field_bit(name.field)) == 0) continue;
      field_names.emplace_back(name.name);
      fields.push_back(name.field);
    }
    if (fields.empty()) field_names.emplace_back(kIpdbFieldNames[0].name);  // a file of no data
    std::vector<std::uint32_t> offset_of(locations.size());
    for (std::size_t n = 0; n < locations.size(); ++n) {
      texts.clear();
      for (const Field field : fields) texts.push_back((*locations[n])[field]);
      offset_of[n] = static_cast<std::uint32_t>(data.size());
      if (!append_record(texts, &data, error)) return false;
    }
    for (auto& range : ipv4) range.data = offset_of[range.data];
    for (auto& range : ipv6) range.data = offset_of[range.data];
  } else {
    field_names = {options.country_field, options.area_field};
  }

  // IPv6 data never lies in ::ffff:0:0/96 (the layer map keeps it IPv4):
  // the IPv4 part is made there from the IPv4 ranges.
  Nodes& nodes = parts->nodes;
  TreeMaker<std::uint32_t> ipv4_part(ipv4, &nodes);
  TreeMaker<Uint128> tree(ipv6, &nodes);
  const auto no_inner = [] { return kNoData; };
  tree.build(0, 0, [&] { return ipv4_part.build(0, 0, no_inner); });
  // The 8 bytes at the data section's start: a reader that walks on from a
  // child of node_count reads them as a node, one that takes that child as
  // data reads a record there of their first 2 bytes' length. Both find
  // nothing when both children lead where there is no data and the first
  // 2 bytes are 0: node_count while it is below 65,536; past that, node 1,
  // made for it (both children node_count) and the others moved up by one.
  const bool sink = nodes.count() > 0xFFFF;
  if (sink) {
    nodes.add();
    nodes.shift_up_from_one();
    nodes.set(1, kNoData, kNoData);
  }
  const std::uint64_t node_count = nodes.count();
  if (nodes.full() || node_count + data.size() > UINT32_MAX) {
    *error = "a tree and data past the 2^32 - 1 an .ipdb file's children can address";
    return false;
  }
  // Children as the file has them: data past the nodes, no data node_count.
  for (std::uint32_t node = 0; node < node_count; ++node) {
    for (std::uint8_t* p = nodes.at(node); p != nodes.at(node) + 8; p += 4) {
      const std::uint32_t child = load_be32(p);
      if (child == kNoData) {
        store_be32(p, static_cast<std::uint32_t>(node_count));
      } else if ((child & kDataFlag) != 0) {
        store_be32(p, static_cast<std::uint32_t>(node_count + (child & ~kDataFlag)));
      } else if (sink && child != 0) {
        store_be32(p, child + 1);
      }
    }
  }
  const auto nowhere = static_cast<std::uint32_t>(sink ? 1 : node_count);
  store_be32(data.data(), nowhere);
  store_be32(data.data() + 4, nowhere);

  const bool any_ipv4 = !ipv4.empty();
  const bool any_ipv6 = !ipv6.empty();
  std::string meta = "{\"build\":" + std::to_string(options.build_epoch) + ",\"ip_version\":" +
                     std::to_string((any_ipv4 || !any_ipv6 ? 1 : 0) | (any_ipv6 ? 2 : 0)) +
                     ",\"languages\":{";
  json_append_string(&meta, kIpdbLanguage);
  meta += ":0},\"node_count\":" + std::to_string(node_count) +
          ",\"total_size\":" + std::to_string(node_count * 8 + data.size()) + ",\"fields\":[";
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (i > 0) meta += ',';
    json_append_string(&meta, field_names[i]);
  }
  meta += "]}";
  parts->head.assign(4, 0);
  store_be32(parts->head.data(), static_cast<std::uint32_t>(meta.size()));
  parts->head.insert(parts->head.end(), meta.begin(), meta.end());
  written->nodes = node_count;
  written->records = record_of.size();
  return true;
}

}  // namespace

bool ipdb_build(IpDatabase* ranges, const IpdbWriteOptions& options,
                std::vector<std::uint8_t>* image, IpdbWritten* written, std::string* error) {
  IpdbParts parts;
  if (!build_parts(ranges, options, &parts, written, error)) return false;
  *image = std::move(parts.head);
  for (std::size_t i = 0; i < parts.nodes.chunks(); ++i) {
    image->insert(image->end(), parts.nodes.chunk(i),
                  parts.nodes.chunk(i) + parts.nodes.chunk_size(i));
  }
  image->insert(image->end(), parts.data.begin(), parts.data.end());
  return true;
}

bool ipdb_write(IpDatabase* ranges, const IpdbWriteOptions& options,
                const std::filesystem::path& path, IpdbWritten* written, std::string* error) {
  IpdbParts parts;
  if (!build_parts(ranges, options, &parts, written, error)) return false;
  std::vector<OutputPart> out{{parts.head.data(), parts.head.size()}};
  for (std::size_t i = 0; i < parts.nodes.chunks(); ++i) {
    out.push_back({parts.nodes.chunk(i), parts.nodes.chunk_size(i)});
  }
  out.push_back({parts.data.data(), parts.data.size()});
  return output_file_replace(path, out.data(), out.size(), error);
}

}  // namespace ipconv
