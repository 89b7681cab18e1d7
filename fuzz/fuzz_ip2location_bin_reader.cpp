// Arbitrary bytes as an IP2Location BIN file, laid out so that a short
// input reaches the indexes: the first 64 bytes are the header, the next 64
// are tiled over both indexes (1 MiB from byte 64 on), the rest follows
// them; the header's bases count in that image. The probe and the open must
// agree; every range is read and some addresses looked up. Nothing may read
// outside the image or run without end; what reads must come in address
// order within each family, outside ::ffff:0:0/96 in the IPv6 part, with
// well-formed UTF-8 texts, and the walk's work must stay within its bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ip2location_bin/ip2location_bin_reader.h"
#include "text/codepage.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

constexpr std::size_t kPattern = 64;
constexpr std::size_t kIndexes = 2 * ipconv::kIp2lBinIndexSize;

// Every image is over 1 MiB: one buffer serves every run that fits it,
// the image placed so that it ends on an 8-byte boundary and everything
// after it poisoned, so that a read past its end is caught as in a block
// of its own size (a block of 1 MiB per run would cost more than the run).
constexpr std::size_t kCapacity = ipconv::kIp2lBinHeaderSize + kIndexes + 70000 + 8;

std::uint8_t* image_block(std::size_t size, std::unique_ptr<std::uint8_t[]>* own) {
  static std::uint8_t* const buffer = new std::uint8_t[kCapacity];
  if (size + 8 > kCapacity) {
    own->reset(new std::uint8_t[size == 0 ? 1 : size]);
    return own->get();
  }
  const std::size_t start = (8 - size % 8) % 8;
  ASAN_UNPOISON_MEMORY_REGION(buffer, kCapacity);
  ASAN_POISON_MEMORY_REGION(buffer, start);
  ASAN_POISON_MEMORY_REGION(buffer + start + size, kCapacity - start - size);
  return buffer + start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ipconv;
  const std::size_t head = std::min(size, kIp2lBinHeaderSize);
  const std::size_t pattern = std::min(size - head, kPattern);
  const std::size_t rest = size - head - pattern;
  const std::size_t image_size = head + (pattern == 0 ? 0 : kIndexes) + rest;
  std::unique_ptr<std::uint8_t[]> own;
  std::uint8_t* const image = image_block(image_size, &own);
  std::uint8_t* p = image;
  std::memcpy(p, data, head);
  p += head;
  if (pattern != 0) {
    // The pattern, then copies of what is there, doubling.
    std::size_t filled = 0;
    for (; filled + pattern <= kIndexes && filled < pattern * 8; filled += pattern) {
      std::memcpy(p + filled, data + head, pattern);
    }
    while (filled < kIndexes) {
      const std::size_t copy = std::min(filled, kIndexes - filled);
      std::memcpy(p + filled, p, copy);
      filled += copy;
    }
    p += kIndexes;
  }
  if (rest != 0) std::memcpy(p, data + head + pattern, rest);

  const int score = ip2location_bin_probe(image, image_size, image_size);
  Ip2lBinReader reader;
  std::string why;
  const bool opened = ip2location_bin_open(image, image_size, &reader, &why);
  if (opened != (score > 0)) std::abort();
  if (!opened) return 0;
  LocationRange range;
  bool seen[2] = {false, false};
  Uint128 last[2] = {0, 0};
  while (ip2location_bin_next(&reader, &range)) {
    const unsigned part = range.family == Family::kIpv4 ? 0 : 1;
    if (part == 0 && seen[1]) std::abort();  // IPv4 after IPv6
    if (range.start > range.end || range.end > family_max(range.family)) std::abort();
    if (seen[part] && range.start <= last[part]) std::abort();
    if (part == 1 && range.start <= kIpv4MappedLast && range.end >= kIpv4MappedFirst) {
      std::abort();
    }
    if (range.location.empty()) std::abort();
    for (const std::string_view text : range.location.text) {
      if (!utf8_is_well_formed(text)) std::abort();
    }
    seen[part] = true;
    last[part] = range.end;
  }
  if (reader.work > kIp2lBinWorkPerByte * image_size) std::abort();
  for (const std::uint32_t address : {0u, 0x01020304u, 0x08080808u, 0xFFFFFFFFu}) {
    ip2location_bin_find(&reader, Family::kIpv4, address, &range);
  }
  for (const Uint128 address :
       {Uint128{0}, kIpv4MappedFirst | 0x01020304u, kIp2l6to4First | Uint128{0x01020304} << 80,
        kIp2lTeredoFirst | 0xFEFDFCFBu, Uint128{0x20010db8} << 96, kUint128Max}) {
    if (ip2location_bin_find(&reader, Family::kIpv6, address, &range)) {
      for (const std::string_view text : range.location.text) {
        if (!utf8_is_well_formed(text)) std::abort();
      }
    }
  }
  return 0;
}
