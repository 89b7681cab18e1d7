// Writer of .ipdb files; what it writes is told in the header.
#include "ipdb/ipdb_writer.h"

#include <unordered_map>
#include <utility>

#include "base/bytes.h"
#include "base/json.h"
#include "platform/platform.h"

namespace ipconv {
namespace {

constexpr std::uint64_t kNoData = UINT64_MAX;                // a child value while the tree is made
constexpr std::uint64_t kDataFlag = std::uint64_t{1} << 40;  // a child that is data

struct Range {
  Uint128 start;
  Uint128 end;
  std::uint64_t data;  // offset in the data section
};

struct PairHash {
  std::size_t operator()(const std::pair<const char*, const char*>& p) const {
    return std::hash<const void*>{}(p.first) * 31 + std::hash<const void*>{}(p.second);
  }
};

// The tree over `ranges` (sorted, not touching when of one value), nodes
// in preorder; a child is a node number, kDataFlag | data offset, or
// kNoData.
class TreeMaker {
 public:
  explicit TreeMaker(const std::vector<Range>& ranges) : ranges_(ranges) {}

  std::uint64_t build(Uint128 start, int depth) {
    while (cursor_ < ranges_.size() && ranges_[cursor_].end < start) ++cursor_;
    const Uint128 last = depth == 0 ? kUint128Max : start + ((Uint128{1} << (128 - depth)) - 1);
    // The path to ::ffff:0:0/96 is made of nodes whatever it covers.
    const bool on_ipv4_path = depth < 96 && start <= kIpv4MappedFirst && kIpv4MappedFirst <= last;
    if (!on_ipv4_path) {
      if (cursor_ == ranges_.size() || ranges_[cursor_].start > last) return kNoData;
      if (ranges_[cursor_].start <= start && ranges_[cursor_].end >= last) {
        return kDataFlag | ranges_[cursor_].data;
      }
    }
    const std::uint64_t index = nodes_.size();
    nodes_.push_back({});
    const Uint128 half = Uint128{1} << (127 - depth);
    const std::uint64_t left = build(start, depth + 1);
    const std::uint64_t right = build(start + half, depth + 1);
    nodes_[index] = {left, right};
    return index;
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>>& nodes() { return nodes_; }

 private:
  const std::vector<Range>& ranges_;
  std::size_t cursor_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> nodes_;
};

}  // namespace

bool ipdb_build(IpDatabase* ranges, const IpdbWriteOptions& options,
                std::vector<std::uint8_t>* image, IpdbWritten* written, std::string* error) {
  // The data records, and the ranges with a location as one IPv6 list with
  // IPv4 at ::ffff:0:0/96.
  std::vector<std::uint8_t> data(8, 0);  // the 8 bytes no record starts at
  std::unordered_map<std::pair<const char*, const char*>, std::uint64_t, PairHash> record_of;
  std::vector<Range> ipv4, ipv6;
  bool any_ipv4 = false;
  bool any_ipv6 = false;
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(ranges, &record, i); ++i) {
    if (record.country[0] == '\0' && record.area[0] == '\0') continue;
    const auto [found, added] = record_of.try_emplace({record.country, record.area});
    if (added) {
      const std::string_view country = record.country;
      const std::string_view area = record.area;
      if (country.find('\t') != std::string_view::npos ||
          area.find('\t') != std::string_view::npos) {
        *error = std::string("a text holds a TAB, which parts the fields of a record (\"") +
                 record.country + "\", \"" + record.area + "\")";
        return false;
      }
      const std::size_t length = country.size() + 1 + area.size();
      if (length > UINT16_MAX) {
        *error = "a location of " + std::to_string(length) +
                 " bytes, past the 65,535 a record of an .ipdb file can hold";
        return false;
      }
      found->second = data.size();
      data.push_back(static_cast<std::uint8_t>(length >> 8));
      data.push_back(static_cast<std::uint8_t>(length));
      data.insert(data.end(), country.begin(), country.end());
      data.push_back('\t');
      data.insert(data.end(), area.begin(), area.end());
    }
    ++written->ranges;
    if (record.ipv6) {
      any_ipv6 = true;
      if (!ipv6.empty() && ipv6.back().data == found->second &&
          ipv6.back().end + 1 == record.start6) {
        ipv6.back().end = record.end6;
      } else {
        ipv6.push_back({record.start6, record.end6, found->second});
      }
    } else {
      any_ipv4 = true;
      ipv4.push_back(
          {kIpv4MappedFirst + record.start, kIpv4MappedFirst + record.end, found->second});
    }
  }
  // IPv6 data never lies in ::ffff:0:0/96 (the layer map keeps it IPv4).
  std::vector<Range> all;
  all.reserve(ipv4.size() + ipv6.size());
  std::size_t k = 0;
  while (k < ipv6.size() && ipv6[k].start < kIpv4MappedFirst) all.push_back(ipv6[k++]);
  all.insert(all.end(), ipv4.begin(), ipv4.end());
  all.insert(all.end(), ipv6.begin() + static_cast<long>(k), ipv6.end());
  std::vector<Range>().swap(ipv4);
  std::vector<Range>().swap(ipv6);

  TreeMaker maker(all);
  maker.build(0, 0);
  auto& nodes = maker.nodes();
  const std::uint64_t node_count = nodes.size();
  if (node_count + data.size() > UINT32_MAX) {
    *error = "a tree and data past the 2^32 - 1 an .ipdb file's children can address";
    return false;
  }
  const auto value_of = [node_count](std::uint64_t child) {
    if (child == kNoData) return node_count;
    if (child & kDataFlag) return node_count + (child & ~kDataFlag);
    return child;
  };
  store_be(data.data(), node_count, 4);
  store_be(data.data() + 4, node_count, 4);

  std::string meta = "{\"build\":" + std::to_string(options.build_epoch) + ",\"ip_version\":" +
                     std::to_string((any_ipv4 || !any_ipv6 ? 1 : 0) | (any_ipv6 ? 2 : 0)) +
                     ",\"languages\":{";
  json_append_string(&meta, kIpdbLanguage);
  meta += ":0},\"node_count\":" + std::to_string(node_count) +
          ",\"total_size\":" + std::to_string(node_count * 8 + data.size()) + ",\"fields\":[";
  json_append_string(&meta, options.country_field);
  meta += ',';
  json_append_string(&meta, options.area_field);
  meta += "]}";

  image->assign(4 + meta.size() + node_count * 8, 0);
  store_be(image->data(), meta.size(), 4);
  std::copy(meta.begin(), meta.end(), image->begin() + 4);
  std::uint8_t* p = image->data() + 4 + meta.size();
  for (const auto& [left, right] : nodes) {
    store_be(p, value_of(left), 4);
    store_be(p + 4, value_of(right), 4);
    p += 8;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>>().swap(nodes);
  image->insert(image->end(), data.begin(), data.end());
  written->nodes = node_count;
  written->records = record_of.size();
  return true;
}

bool ipdb_write(IpDatabase* ranges, const IpdbWriteOptions& options,
                const std::filesystem::path& path, IpdbWritten* written, std::string* error) {
  std::vector<std::uint8_t> image;
  if (!ipdb_build(ranges, options, &image, written, error)) return false;
  const OutputPart part{image.data(), image.size()};
  return output_file_replace(path, &part, 1, error);
}

}  // namespace ipconv
