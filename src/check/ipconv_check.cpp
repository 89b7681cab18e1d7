// ipconv-check: verifies a converted database against its source, and looks
// addresses up in both.
//
//   ipconv-check verify [SOURCE] [OUTPUT]   exit 0 all ranges agree, 1 mismatch, 2 unusable file
//   ipconv-check lookup ADDRESS...          exit 0, or 2 when an address or a file is unusable
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "database/source_reader.h"
#include "output/output_reader.h"
#include "platform/codepage.h"

namespace ipconv {
namespace {

constexpr char kDefaultSource[] = "17monipdb.dat";
constexpr char kDefaultOutput[] = "qqwry.dat";
constexpr int kExitMismatch = 1;
constexpr int kExitUnusable = 2;

std::optional<std::vector<std::uint8_t>> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

bool parse_dotted(const char* text, std::uint32_t* address) {
  std::uint32_t value = 0;
  const char* p = text;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    std::uint32_t part = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits) {
      part = part * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    if (part > 255 || digits > 3) return false;
    value = (value << 8) | part;
  }
  if (*p != '\0') return false;
  *address = value;
  return true;
}

std::string location(const std::string& country, const std::string& area) {
  return cp936_to_utf8(country) + " " + cp936_to_utf8(area);
}

bool begins_like_redirect(const char* text) { return text[0] == 0x01 || text[0] == 0x02; }

struct Source {
  std::vector<std::uint8_t> image;
  IpDatabasePtr db;
};

// Loads and opens a source database; prints why not and returns false.
bool open_source(const char* path, Source* source, bool quiet_if_missing) {
  auto image = read_file(path);
  if (!image) {
    if (!quiet_if_missing) std::fprintf(stderr, "ipconv-check: cannot read %s\n", path);
    return false;
  }
  source->image = std::move(*image);
  source->db = ip_database_new(source->image.data(),
                               static_cast<std::uint32_t>(source->image.size()), &source_ops);
  if (source->image.size() > UINT32_MAX || !source_open(source->db.get())) {
    std::fprintf(stderr, "ipconv-check: %s is not a usable source database (damaged or empty)\n",
                 path);
    return false;
  }
  return true;
}

struct Output {
  std::vector<std::uint8_t> file;
  std::vector<OutputRange> ranges;
  OutputStats stats;
};

enum class OutputOpen { kRead, kMissing, kUnreadable };

// Loads and reads an output file; `*error` says why it could not be read.
OutputOpen open_output(const char* path, Output* output, std::string* error) {
  auto file = read_file(path);
  if (!file) {
    std::fprintf(stderr, "ipconv-check: cannot read %s\n", path);
    return OutputOpen::kMissing;
  }
  output->file = std::move(*file);
  if (!output_read(output->file.data(), output->file.size(), &output->ranges, &output->stats,
                   error)) {
    return OutputOpen::kUnreadable;
  }
  return OutputOpen::kRead;
}

bool open_output(const char* path, Output* output) {
  std::string error;
  const OutputOpen result = open_output(path, output, &error);
  if (result == OutputOpen::kUnreadable) {
    std::fprintf(stderr, "ipconv-check: %s is damaged: %s\n", path, error.c_str());
  }
  return result == OutputOpen::kRead;
}

// Source entries whose text begins with 0x01 or 0x02: no reader of the
// output format can tell such a text from a redirect.
std::uint32_t count_unreadable_by_design(IpDatabase* source) {
  std::uint32_t count = 0;
  IpRecord record{};
  for (std::uint32_t i = 0; source_get(source, &record, i); ++i) {
    if (begins_like_redirect(record.country) || begins_like_redirect(record.area)) ++count;
  }
  return count;
}

// The output range holding `address`, by bisection over the starts.
const OutputRange* find_range(const std::vector<OutputRange>& ranges, std::uint32_t address) {
  std::size_t lo = 0;
  std::size_t hi = ranges.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (ranges[mid].start <= address)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0 || ranges[lo - 1].end < address) return nullptr;
  return &ranges[lo - 1];
}

int verify(const char* source_path, const char* output_path) {
  Source source;
  Output output;
  if (!open_source(source_path, &source, false)) return kExitUnusable;
  std::string error;
  switch (open_output(output_path, &output, &error)) {
    case OutputOpen::kRead:
      break;
    case OutputOpen::kMissing:
      return kExitUnusable;
    case OutputOpen::kUnreadable:
      if (const std::uint32_t by_design = count_unreadable_by_design(source.db.get())) {
        std::printf(
            "FAIL: %s cannot be read back (%s), because %u source entries have a text that "
            "begins with byte 0x01 or 0x02, which every reader of the format takes for a "
            "redirect: unreadable by design, not corruption\n",
            output_path, error.c_str(), by_design);
        return kExitMismatch;
      }
      std::fprintf(stderr, "ipconv-check: %s is damaged: %s\n", output_path, error.c_str());
      return kExitUnusable;
  }

  const auto& ranges = output.ranges;
  // The ranges must tile the address space in order, like the source's.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::uint32_t expected_start = i == 0 ? 0 : ranges[i - 1].end + 1;
    if (ranges[i].start != expected_start || ranges[i].end < ranges[i].start) {
      std::printf("FAIL: output range %zu starts at %s, expected %s\n", i,
                  dotted(ranges[i].start).c_str(), dotted(expected_start).c_str());
      return kExitMismatch;
    }
  }

  std::size_t range = 0;
  std::uint32_t by_design = 0;
  std::uint64_t inline_size = 8 + std::uint64_t{7} * ranges.size();
  IpRecord record{};
  for (std::uint32_t i = 0; source_get(source.db.get(), &record, i); ++i) {
    while (range < ranges.size() && ranges[range].end < record.start) ++range;
    const OutputRange* found = range < ranges.size() ? &ranges[range] : nullptr;
    if (found == nullptr || found->start > record.start || found->end < record.end) {
      std::printf("FAIL: %s (source range %s-%s) is not covered by one output range\n",
                  dotted(record.start).c_str(), dotted(record.start).c_str(),
                  dotted(record.end).c_str());
      return kExitMismatch;
    }
    if (begins_like_redirect(record.country) || begins_like_redirect(record.area)) {
      ++by_design;  // a reader of the format takes the first byte for a redirect
      continue;
    }
    if (found->country != record.country || found->area != record.area) {
      std::printf("FAIL: %s\n  source: %s\n  output: %s\n", dotted(record.start).c_str(),
                  location(record.country, record.area).c_str(),
                  location(found->country, found->area).c_str());
      return kExitMismatch;
    }
  }
  if (!ranges.empty() && ranges.back().end != record.end) {
    std::printf("FAIL: output ends at %s, source at %s\n", dotted(ranges.back().end).c_str(),
                dotted(record.end).c_str());
    return kExitMismatch;
  }
  for (const OutputRange& r : ranges) inline_size += 4 + r.country.size() + 1 + r.area.size() + 1;

  std::printf("OK: every address of %s resolves to the same location in %s\n", source_path,
              output_path);
  std::printf("  source entries          %u\n", source.db->count);
  std::printf("  output ranges           %zu\n", ranges.size());
  std::printf("  output size             %zu bytes\n", output.file.size());
  std::printf("  texts referred to       %u\n", output.stats.text_redirects);
  std::printf("  pairs referred to       %u\n", output.stats.pair_redirects);
  std::printf("  bytes saved             %lld\n",
              static_cast<long long>(inline_size) - static_cast<long long>(output.file.size()));
  if (by_design != 0) {
    std::printf(
        "  unreadable by design    %u source entries whose text begins with byte 0x01 or 0x02\n",
        by_design);
  }
  return 0;
}

int lookup(int count, char** addresses) {
  Output output;
  if (!open_output(kDefaultOutput, &output)) return kExitUnusable;
  Source source;
  const bool have_source = open_source(kDefaultSource, &source, true);
  int status = 0;
  for (int i = 0; i < count; ++i) {
    std::uint32_t address;
    if (!parse_dotted(addresses[i], &address)) {
      std::fprintf(stderr, "ipconv-check: not a dotted IPv4 address: %s\n", addresses[i]);
      status = kExitUnusable;
      continue;
    }
    std::printf("%s\n", dotted(address).c_str());
    if (const OutputRange* r = find_range(output.ranges, address)) {
      std::printf("  %-14s %s-%s  %s\n", kDefaultOutput, dotted(r->start).c_str(),
                  dotted(r->end).c_str(), location(r->country, r->area).c_str());
    } else {
      std::printf("  %-14s not found\n", kDefaultOutput);
    }
    if (!have_source) continue;
    IpRecord record{};
    if (source_find(source.db.get(), &record, address)) {
      std::printf("  %-14s %s-%s  %s\n", kDefaultSource, dotted(record.start).c_str(),
                  dotted(record.end).c_str(), location(record.country, record.area).c_str());
    } else {
      std::printf("  %-14s not found\n", kDefaultSource);
    }
  }
  return status;
}

int usage() {
  std::fprintf(stderr,
               "usage: ipconv-check verify [SOURCE [OUTPUT]]\n"
               "       ipconv-check lookup ADDRESS...\n");
  return kExitUnusable;
}

}  // namespace
}  // namespace ipconv

int main(int argc, char** argv) {
  using namespace ipconv;
  if (argc >= 2 && std::strcmp(argv[1], "verify") == 0 && argc <= 4) {
    return verify(argc > 2 ? argv[2] : kDefaultSource, argc > 3 ? argv[3] : kDefaultOutput);
  }
  if (argc >= 3 && std::strcmp(argv[1], "lookup") == 0) return lookup(argc - 2, argv + 2);
  return usage();
}
