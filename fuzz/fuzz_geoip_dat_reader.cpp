// Arbitrary bytes as a legacy GeoIP .dat file: opened, every range read,
// some addresses looked up; then what was read written again in the
// file's edition and family and read back. Nothing may read outside the
// bytes or run without end; what reads must come in family and address
// order, not overlapping, with well-formed UTF-8 texts, and must write; a
// Country file must read back as it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "geoip_dat/geoip_dat_reader.h"
#include "geoip_dat/geoip_dat_writer.h"
#include "text/codepage.h"

namespace {

using namespace ipconv;

// A range with its own copy of its texts.
struct Kept {
  Family family;
  Uint128 start;
  Uint128 end;
  std::string text[kFieldCount];

  bool same_place(const Kept& o) const {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (text[i] != o.text[i]) return false;
    }
    return true;
  }
};

// Every range of an opened file, neighbours of one location joined; false
// on damage.
bool read_all(GeoipDatReader* reader, std::vector<Kept>* out) {
  LocationRange range;
  bool first = true;
  Family family = Family::kIpv4;
  Uint128 last = 0;
  while (geoip_dat_next(reader, &range)) {
    if (range.end < range.start || range.end > family_max(range.family)) std::abort();
    if (!first && range.family < family) std::abort();
    if (!first && range.family == family && range.start <= last) std::abort();
    if (range.location.empty()) std::abort();
    Kept kept{range.family, range.start, range.end, {}};
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (!utf8_is_well_formed(range.location.text[i])) std::abort();
      kept.text[i] = range.location.text[i];
    }
    if (!out->empty() && out->back().family == kept.family && out->back().end + 1 == kept.start &&
        out->back().same_place(kept)) {
      out->back().end = kept.end;
    } else {
      out->push_back(std::move(kept));
    }
    first = false;
    family = range.family;
    last = range.end;
  }
  return geoip_dat_error(reader).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  std::vector<Kept> ranges;
  GeoipDatReader reader;
  std::string why;
  if (!geoip_dat_open(bytes.get(), size, &reader, &why)) return 0;
  const bool whole = read_all(&reader, &ranges);
  LocationRange found;
  reader.error.clear();
  for (const std::uint32_t address : {0u, 0x01010101u, 0xFFFFFFFFu}) {
    geoip_dat_find(&reader, Family::kIpv4, address, &found);
  }
  for (const Uint128 address : {Uint128{0}, Uint128{0x20010db8} << 96, kUint128Max}) {
    geoip_dat_find(&reader, Family::kIpv6, address, &found);
  }
  if (!whole) return 0;

  // Written again: an Org file's texts are its owners (ISP and ASN files
  // read into other fields, which an Org file takes one of).
  GeoipDatWriteOptions options;
  options.family = reader.family;
  const int e = reader.edition;
  options.edition = e == kGeoipDatCountry4 || e == kGeoipDatCountry6 ? GeoipDatEdition::kCountry
                    : e == kGeoipDatCity4 || e == kGeoipDatCity6     ? GeoipDatEdition::kCity
                                                                     : GeoipDatEdition::kOrg;
  options.value = e == kGeoipDatIsp4 || e == kGeoipDatIsp6 ? Field::kIsp : Field::kOwner;
  std::size_t i = 0;
  const auto next = [&](LocationRange* range) {
    if (i == ranges.size()) return false;
    const Kept& k = ranges[i++];
    *range = LocationRange{k.family, k.start, k.end, {}};
    for (std::size_t f = 0; f < kFieldCount; ++f) range->location.text[f] = k.text[f];
    return true;
  };
  std::vector<std::uint8_t> image;
  GeoipDatWritten written;
  std::string error;
  if (!geoip_dat_build(next, options, &image, &written, &error)) {
    // Only what the format cannot point to may stop it.
    if (error.find("pointer") == std::string::npos && error.find("GiB") == std::string::npos &&
        error.find("MiB") == std::string::npos) {
      std::abort();
    }
    return 0;
  }
  std::vector<Kept> again;
  GeoipDatReader second;
  if (!geoip_dat_open(image.data(), image.size(), &second, &why) || !read_all(&second, &again)) {
    std::abort();
  }
  if (options.edition == GeoipDatEdition::kCountry) {
    if (again.size() != ranges.size()) std::abort();
    for (std::size_t k = 0; k < again.size(); ++k) {
      if (again[k].family != ranges[k].family || again[k].start != ranges[k].start ||
          again[k].end != ranges[k].end || !again[k].same_place(ranges[k])) {
        std::abort();
      }
    }
  }
  return 0;
}
