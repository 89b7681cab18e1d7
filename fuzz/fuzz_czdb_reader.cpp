// Arbitrary bytes as a CZDB file, opened with the tests' key: once as the
// whole file, and once as the database behind a sound header (the tests'
// hyper header, no random bytes), since a fuzzer cannot forge the
// encrypted block. Every range is read and some addresses looked up.
// Nothing may read outside the file or run without end; what reads must be
// ascending ranges of the file's family with well-formed UTF-8 texts, and
// found again where they start and end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../tests/czdb_test_writer.h"
#include "czdb/czdb_reader.h"
#include "text/codepage.h"

namespace {

constexpr std::int64_t kNow = 1767225600;  // 2026-01-01

const ipconv::CzdbKey& test_key() {
  static const ipconv::CzdbKey key{ipconv::test::czdb_test_key_bytes(ipconv::test::kCzdbTestKey)};
  return key;
}

const std::vector<std::uint8_t>& sound_header() {
  static const std::vector<std::uint8_t> header = [] {
    ipconv::test::CzdbLayout layout;
    layout.random_size = 0;
    return ipconv::test::czdb_test_hyper_header(layout);
  }();
  return header;
}

bool same(const ipconv::LocationRange& a, const ipconv::LocationRange& b) {
  return a.family == b.family && a.start == b.start && a.end == b.end &&
         a.location.text == b.location.text;
}

void read_all(const std::vector<std::uint8_t>& bytes) {
  using namespace ipconv;
  CzdbReader reader;
  std::string why;
  if (czdb_open(bytes.data(), bytes.size(), &test_key(), kNow, &reader, &why) !=
      CzdbOpenResult::kOpened) {
    if (why.empty()) std::abort();
    return;
  }
  LocationRange range;
  LocationRange found;
  bool first = true;
  Uint128 last_end = 0;
  std::size_t checked = 0;
  while (czdb_next(&reader, &range)) {
    if (range.family != reader.family || range.end < range.start ||
        range.end > family_max(range.family) || (!first && range.start <= last_end)) {
      std::abort();
    }
    for (const std::string_view text : range.location.text) {
      if (!utf8_is_well_formed(text)) std::abort();
    }
    if (checked++ < 64) {
      for (const Uint128 address : {range.start, range.end}) {
        if (!czdb_find(&reader, address, &found) || !same(found, range)) std::abort();
      }
    }
    first = false;
    last_end = range.end;
  }
  for (const Uint128 address : {Uint128{0}, Uint128{0x01020304}, Uint128{UINT32_MAX},
                                Uint128{0x20010db8} << 96, kUint128Max}) {
    czdb_find(&reader, address, &found);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  read_all(bytes);
  bytes.insert(bytes.begin(), sound_header().begin(), sound_header().end());
  read_all(bytes);
  return 0;
}
