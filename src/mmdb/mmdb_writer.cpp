// Writer of MaxMind DB files; what it writes is told in the header.
#include "mmdb/mmdb_writer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/address.h"
#include "base/text.h"
#include "mmdb/mmdb_data.h"
#include "platform/platform.h"

namespace ipconv {
namespace {

constexpr std::string_view kMarker = "\xAB\xCD\xEFMaxMind.com";
constexpr std::uint32_t kSeparatorSize = 16;

// What a record leads to: a node of the chain above the IPv4 part, a node
// of the IPv4 part, a location's data, or nothing.
struct Ref {
  enum Kind : std::uint8_t { kChain, kIpv4, kData, kNoData } kind;
  std::uint32_t index;
  bool operator==(const Ref&) const = default;
};

struct Node {
  Ref left;
  Ref right;
};

struct Range {
  std::uint32_t start;
  std::uint32_t end;
  Ref value;
};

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
  void string(std::string_view text) {
    if (const auto seen = strings_.find(text); seen != strings_.end()) {
      const std::uint32_t pointer_size = pointer_bytes(seen->second);
      if (pointer_size < inline_bytes(text)) {
        pointer(seen->second);
        return;
      }
    }
    strings_.emplace(std::string(text), static_cast<std::uint32_t>(out_->size()));
    control(kMmdbString, static_cast<std::uint32_t>(text.size()));
    out_->insert(out_->end(), text.begin(), text.end());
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

 private:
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
  StringMap<std::uint32_t> strings_;
};

void put_record(std::uint8_t* node, int side, std::uint32_t record_size, std::uint32_t value) {
  switch (record_size) {
    case 24: {
      std::uint8_t* p = node + side * 3;
      p[0] = static_cast<std::uint8_t>(value >> 16);
      p[1] = static_cast<std::uint8_t>(value >> 8);
      p[2] = static_cast<std::uint8_t>(value);
      break;
    }
    case 28:
      if (side == 0) {
        // The left record comes first and sets the shared byte's high nibble.
        node[0] = static_cast<std::uint8_t>(value >> 16);
        node[1] = static_cast<std::uint8_t>(value >> 8);
        node[2] = static_cast<std::uint8_t>(value);
        node[3] = static_cast<std::uint8_t>((value >> 20) & 0xF0);
      } else {
        node[3] = static_cast<std::uint8_t>((node[3] & 0xF0) | ((value >> 24) & 0x0F));
        node[4] = static_cast<std::uint8_t>(value >> 16);
        node[5] = static_cast<std::uint8_t>(value >> 8);
        node[6] = static_cast<std::uint8_t>(value);
      }
      break;
    default: {
      std::uint8_t* p = node + side * 4;
      p[0] = static_cast<std::uint8_t>(value >> 24);
      p[1] = static_cast<std::uint8_t>(value >> 16);
      p[2] = static_cast<std::uint8_t>(value >> 8);
      p[3] = static_cast<std::uint8_t>(value);
    }
  }
}

// How many CIDR blocks the range [start, end] takes at the fewest.
std::uint64_t cidr_blocks(std::uint64_t start, std::uint64_t end) {
  std::uint64_t blocks = 0;
  while (start <= end) {
    std::uint64_t size = start == 0 ? std::uint64_t{1} << 32 : start & (~start + 1);
    while (start + size - 1 > end) size >>= 1;
    start += size;
    ++blocks;
  }
  return blocks;
}

// Writes the IPv4 part straight into its place in the tree: blocks of
// 2^(32 - depth) addresses from `start`, each a node or, when one range
// holds it whole, that range's value. Nodes are numbered in preorder, the
// root first; a node's records are written once both its children are
// known. Ranges of the same value never touch, so the leaves are the
// ranges' fewest CIDR blocks and the nodes are one fewer than those.
template <typename ValueOf>
class Ipv4Writer {
 public:
  Ipv4Writer(const std::vector<Range>& ranges, std::uint8_t* first_node, std::uint32_t node_bytes,
             std::uint32_t record_size, ValueOf value_of)
      : ranges_(ranges),
        first_node_(first_node),
        node_bytes_(node_bytes),
        record_size_(record_size),
        value_of_(value_of) {}

  Ref build(std::uint64_t start, int depth) {
    while (ranges_[cursor_].end < start) ++cursor_;
    const std::uint64_t last = start + (std::uint64_t{1} << (32 - depth)) - 1;
    if (ranges_[cursor_].end >= last) return ranges_[cursor_].value;
    const std::uint32_t index = nodes_++;
    const std::uint64_t half = std::uint64_t{1} << (31 - depth);
    const Ref left = build(start, depth + 1);
    const Ref right = build(start + half, depth + 1);
    std::uint8_t* node = first_node_ + std::uint64_t{index} * node_bytes_;
    put_record(node, 0, record_size_, value_of_(left));
    put_record(node, 1, record_size_, value_of_(right));
    return {Ref::kIpv4, index};
  }

  std::uint32_t nodes() const { return nodes_; }

 private:
  const std::vector<Range>& ranges_;
  std::uint8_t* first_node_;
  std::uint32_t node_bytes_;
  std::uint32_t record_size_;
  ValueOf value_of_;
  std::size_t cursor_ = 0;
  std::uint32_t nodes_ = 0;
};

void encode_metadata(const MmdbWriteOptions& options, std::uint32_t node_count,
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
  e.string(options.database_type);
  e.string("description");
  e.control(kMmdbMap, 1);
  e.string("en");
  e.string(options.description);
  e.string("ip_version");
  e.unsigned_number(kMmdbUint16, 6);
  e.string("languages");
  e.control(kMmdbArray, 0);
  e.string("node_count");
  e.unsigned_number(kMmdbUint32, node_count);
  e.string("record_size");
  e.unsigned_number(kMmdbUint16, record_size);
  out->insert(out->end(), map.begin(), map.end());
}

}  // namespace

bool mmdb_build(IpDatabase* ranges, const MmdbWriteOptions& options, MmdbImage* image,
                std::string* error) {
  for (const std::string* text : {&options.database_type, &options.description}) {
    if (text->size() > kMmdbMaxSize) {
      *error = "a database_type or description of " + std::to_string(text->size()) +
               " bytes; a MaxMind DB string holds at most " + std::to_string(kMmdbMaxSize);
      return false;
    }
  }
  // The ranges, each location's data written once as it first comes.
  std::vector<Range> list;
  std::vector<std::uint32_t> data_offsets;
  std::unordered_map<std::string, std::uint32_t> location_of;
  DataEncoder data(&image->data);
  image->data.clear();
  std::string key;
  std::uint64_t next_start = 0;
  const char* last_country = nullptr;
  const char* last_area = nullptr;
  Ref last_value{Ref::kNoData, 0};
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(ranges, &record, i); ++i) {
    if (record.start != next_start || record.end < record.start) {
      *error = "ranges that do not follow one another";
      return false;
    }
    next_start = std::uint64_t{record.end} + 1;
    Ref value{Ref::kNoData, 0};
    if (record.country == last_country && record.area == last_area) {
      value = last_value;  // the same texts again: `ranges` keeps its texts stable
    } else if (record.country[0] != '\0' || record.area[0] != '\0') {
      key.assign(record.country);
      key += '\0';
      key += record.area;
      auto found = location_of.find(key);
      if (found == location_of.end()) {
        const std::size_t longest = std::max(std::strlen(record.country), std::strlen(record.area));
        if (longest > kMmdbMaxSize) {
          *error = "range " + dotted_address(record.start) + "-" + dotted_address(record.end) +
                   ": a text of " + std::to_string(longest) +
                   " bytes; a MaxMind DB string holds at most " + std::to_string(kMmdbMaxSize);
          return false;
        }
        found = location_of.emplace(key, static_cast<std::uint32_t>(data_offsets.size())).first;
        data_offsets.push_back(static_cast<std::uint32_t>(image->data.size()));
        data.control(kMmdbMap, 2);
        data.string("area");
        data.string(record.area);
        data.string("country");
        data.string(record.country);
      }
      value = {Ref::kData, found->second};
    }
    last_country = record.country;
    last_area = record.area;
    last_value = value;
    if (!list.empty() && list.back().value == value) {
      list.back().end = record.end;
    } else {
      list.push_back({record.start, record.end, value});
    }
  }
  if (next_start != std::uint64_t{1} << 32) {
    *error = "ranges that do not reach 255.255.255.255";
    return false;
  }

  image->ranges = static_cast<std::uint32_t>(list.size());
  std::uint64_t leaves = 0;
  for (const Range& range : list) leaves += cidr_blocks(range.start, range.end);
  const std::uint64_t ipv4_nodes = leaves - 1;
  const Ref ipv4_root = leaves == 1 ? list[0].value : Ref{Ref::kIpv4, 0};

  // The chain above the IPv4 part, built from the bottom: 96 zero bits lead
  // to it, and so do 80 zero bits and 16 one bits (::ffff:0:0/96). A node
  // whose records would be equal is left out for the value they share.
  std::vector<Node> chain;  // bottom first
  const auto node_of = [&chain](Ref left, Ref right) {
    if (left == right) return left;
    chain.push_back({left, right});
    return Ref{Ref::kChain, static_cast<std::uint32_t>(chain.size() - 1)};
  };
  const Ref nothing{Ref::kNoData, 0};
  Ref ones = ipv4_root;  // the subtree at depth 81 on the ::ffff: path
  for (int depth = 95; depth > 80; --depth) ones = node_of(nothing, ones);
  Ref zeros = ipv4_root;
  for (int depth = 95; depth >= 0; --depth) zeros = node_of(zeros, depth == 80 ? ones : nothing);
  if (zeros.kind != Ref::kChain) {  // everything without data: one node of two such records
    chain.push_back({nothing, nothing});
    zeros = {Ref::kChain, static_cast<std::uint32_t>(chain.size() - 1)};
  }

  // Numbers: the chain from its root, then the IPv4 part in preorder.
  const auto chain_nodes = static_cast<std::uint32_t>(chain.size());
  const std::uint64_t node_count = chain_nodes + ipv4_nodes;
  const std::uint64_t largest = node_count + kSeparatorSize + image->data.size();
  std::uint32_t record_size = 24;
  while (record_size <= 32 && largest >= (std::uint64_t{1} << record_size)) record_size += 4;
  if (record_size > 32) {
    *error = "a file past the 4 GiB that 32-bit records can address";
    return false;
  }
  const auto value_of = [&](Ref ref) -> std::uint32_t {
    switch (ref.kind) {
      case Ref::kChain:
        return chain_nodes - 1 - ref.index;
      case Ref::kIpv4:
        return chain_nodes + ref.index;
      case Ref::kData:
        return static_cast<std::uint32_t>(node_count + kSeparatorSize + data_offsets[ref.index]);
      case Ref::kNoData:
        break;
    }
    return static_cast<std::uint32_t>(node_count);
  };
  const std::uint32_t node_bytes = record_size / 4;
  // Every byte of the tree is written below, so its block is not cleared
  // first; the separator is.
  image->tree_size = node_count * node_bytes + kSeparatorSize;
  image->tree.reset(new std::uint8_t[image->tree_size]);
  advise_large_pages(image->tree.get(), image->tree_size);
  std::fill_n(image->tree.get() + image->tree_size - kSeparatorSize, kSeparatorSize, 0);
  std::uint8_t* p = image->tree.get();
  for (std::uint32_t i = chain_nodes; i-- > 0; p += node_bytes) {
    put_record(p, 0, record_size, value_of(chain[i].left));
    put_record(p, 1, record_size, value_of(chain[i].right));
  }
  if (leaves > 1) {
    Ipv4Writer writer(list, p, node_bytes, record_size, value_of);
    writer.build(0, 0);
    if (writer.nodes() != ipv4_nodes) {
      *error = "a search tree of another size than its ranges make";  // never, as ranges merge
      return false;
    }
  }
  image->node_count = static_cast<std::uint32_t>(node_count);
  image->record_size = record_size;
  encode_metadata(options, image->node_count, record_size, &image->metadata);
  return true;
}

bool mmdb_write(IpDatabase* ranges, const MmdbWriteOptions& options,
                const std::filesystem::path& path, MmdbWritten* written, std::string* error) {
  MmdbImage image;
  if (!mmdb_build(ranges, options, &image, error)) return false;
  written->record_size = image.record_size;
  written->ranges = image.ranges;
  const OutputPart parts[] = {
      {image.tree.get(), image.tree_size},
      {image.data.data(), image.data.size()},
      {image.metadata.data(), image.metadata.size()},
  };
  if (!output_file_replace(path, parts, std::size(parts), error)) {
    *error = path.string() + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace ipconv
