// Arbitrary bytes as an .ipdb file, read with the default fields and with
// the second language's: opened, every range read, some addresses looked
// up. Nothing may read outside the bytes or run without end, or past the
// work bounds; what reads must tile each family's space with well-formed
// UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_bounds.h"
#include "ipdb/ipdb_reader.h"
#include "text/codepage.h"
#include "text/text.h"

namespace {

void read_all(const std::uint8_t* bytes, std::size_t size, ipconv::IpdbChoice choice) {
  using namespace ipconv;
  IpDatabasePtr db = ipdb_reader_new(bytes, size, std::move(choice));
  if (!ipdb_reader_open(db.get())) return;
  KeyedTexts texts(size);
  IpRecord record{};
  Uint128 next = 0;
  bool ended = true;
  Family family = Family::kIpv4;
  for (std::uint32_t i = 0; ip_database_get(db.get(), &record, i); ++i) {
    const Uint128 start = record_start(record);
    const Uint128 end = record_end(record);
    if (record_family(record) != family || i == 0) {
      if (!ended) std::abort();
      family = record_family(record);
      next = 0;
    }
    if (start != next || end < start || !utf8_is_well_formed(record.country) ||
        !utf8_is_well_formed(record.area)) {
      std::abort();
    }
    if (record.location != nullptr) {
      for (const std::string_view field : record.location->text) {
        if (!utf8_is_well_formed(field)) std::abort();
      }
    }
    ended = end == family_max(family);
    next = end + 1;
    texts.take(record.text_key, record.country, record.area);
  }
  if (db->error.empty() && !ended) std::abort();
  for (const std::uint32_t address : {0u, 0x01010101u, 0xFFFFFFFFu}) {
    ipdb_reader_find(db.get(), &record, address);
  }
  for (const Uint128 address : {Uint128{0}, Uint128{0x20010db8} << 96, kUint128Max}) {
    ipdb_reader_find6(db.get(), &record, address);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const WorkBound bound(size);
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  ipconv::IpdbChoice defaults;
  defaults.country_fields = {ipconv::kIpdbDefaultCountryField};
  defaults.area_fields = ipconv::split_text(ipconv::kIpdbDefaultAreaFields, '+');
  defaults.fields = true;
  read_all(bytes.get(), size, defaults);
  ipconv::IpdbChoice english;
  english.language = "EN";
  english.country_fields = {"city_name", "country_name"};
  english.area_fields = {"region_name"};
  english.country_chosen = english.area_chosen = true;
  english.join = " ";
  read_all(bytes.get(), size, english);
  return 0;
}
