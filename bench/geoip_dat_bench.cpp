// Times the legacy GeoIP .dat writer against Debian's geoip-generator on
// the same rows (bench/geoip_dat runs it):
//   ipconv-geoip-dat-bench country-table ROWS4 ROWS6 SEED DIR
//       writes DIR/table4.csv, DIR/table6.csv (the legacy country CSV:
//       "START","END","N","N","CC","NAME") and DIR/generator6.csv (the IPv4
//       rows at ::ffff:0:0/96, then the IPv6 ones, as geoip-generator -6
//       takes them)
//   ipconv-geoip-dat-bench country TABLE4 TABLE6 OUT
//       writes OUT.dat and OUTv6.dat, the IPv6 file with the IPv4 rows at
//       ::ffff:0:0/96
//   ipconv-geoip-dat-bench city-table ROWS SEED > city.csv
//       "START,END,CC,REGION,CITY,POSTAL,LAT,LON" over all of IPv4, ranges
//       whose ends fall on multiples of 16 to 4096 addresses, as published
//       tables have them, from 200,000 places
//   ipconv-geoip-dat-bench city TABLE OUT.dat
// Prints what the writer counted.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "address/address.h"
#include "geoip_dat/geoip_dat_countries.h"
#include "geoip_dat/geoip_dat_writer.h"

namespace {

using namespace ipconv;

// The fields of a CSV line, quotes and the spaces after commas dropped.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = line.find(',', from);
    std::string_view field =
        line.substr(from, comma == std::string_view::npos ? comma : comma - from);
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
      field = field.substr(1, field.size() - 2);
    }
    out.push_back(field);
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

bool address_of(std::string_view text, Family* family, Uint128* value) {
  IpAddress a;
  if (!parse_ip_address(text, &a)) return false;
  *family = a.family;
  *value = a.value;
  return true;
}

// Ranges from CSV files, one after another; `code`, `fields` name columns.
struct CsvRanges {
  std::vector<std::string> files;
  std::size_t file = 0;
  std::ifstream in;
  std::string line;
  bool city = false;

  bool next(LocationRange* range) {
    for (;;) {
      if (!in.is_open()) {
        if (file == files.size()) return false;
        in.open(files[file++]);
        if (!in) {
          std::fprintf(stderr, "cannot read %s\n", files[file - 1].c_str());
          std::exit(1);
        }
      }
      if (!std::getline(in, line)) {
        in.close();
        continue;
      }
      const std::vector<std::string_view> f = split(line);
      Family end_family;
      *range = LocationRange{};
      if (f.size() < (city ? 8 : 6) || !address_of(f[0], &range->family, &range->start) ||
          !address_of(f[1], &end_family, &range->end)) {
        std::fprintf(stderr, "a line not read: %s\n", line.c_str());
        std::exit(1);
      }
      if (city) {
        const Field fields[] = {Field::kCountryCode, Field::kRegionCode, Field::kCity,
                                Field::kPostalCode,  Field::kLatitude,   Field::kLongitude};
        for (std::size_t i = 0; i < 6; ++i) range->location[fields[i]] = f[2 + i];
      } else {
        range->location[Field::kCountryCode] = f[4];
        range->location[Field::kCountry] = f[5];
      }
      return true;
    }
  }
};

bool write(const std::vector<std::string>& files, bool city, Family family,
           const std::string& out) {
  CsvRanges ranges;
  ranges.files = files;
  ranges.city = city;
  GeoipDatWriteOptions options;
  options.edition = city ? GeoipDatEdition::kCity : GeoipDatEdition::kCountry;
  options.family = family;
  GeoipDatWritten written;
  std::string error;
  if (!geoip_dat_write([&](LocationRange* r) { return ranges.next(r); }, options,
                       geoip_dat_family_path(out, family), &written, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  std::fprintf(stderr,
               "%s: %llu ranges, %llu nodes, %llu records, %llu bytes, %llu codes outside the "
               "table, %llu texts cut\n",
               geoip_dat_family_path(out, family).string().c_str(),
               static_cast<unsigned long long>(written.ranges),
               static_cast<unsigned long long>(written.nodes),
               static_cast<unsigned long long>(written.records),
               static_cast<unsigned long long>(written.size),
               static_cast<unsigned long long>(written.codes_outside_table),
               static_cast<unsigned long long>(written.texts_cut));
  return true;
}

// A country id, the large ones more often, as in published tables.
std::size_t random_country(std::mt19937_64* random) {
  static const std::size_t common[] = {225, 48, 110, 56, 77, 74, 38, 33, 120, 107, 16, 179};
  return (*random)() % 3 == 0 ? common[(*random)() % std::size(common)] : 3 + (*random)() % 250;
}

void country_table(unsigned long rows4, unsigned long rows6, std::uint64_t seed,
                   const std::string& dir) {
  std::mt19937_64 random(seed);
  std::ofstream table4(dir + "/table4.csv"), table6(dir + "/table6.csv"),
      generator6(dir + "/generator6.csv");
  std::string line;
  const auto row = [&](Family family, Uint128 start, Uint128 end, std::size_t id) {
    const GeoipDatCountry& c = geoip_dat_country(id);
    line = "\"" + address_text(family, start) + "\",\"" + address_text(family, end) + "\",\"" +
           decimal_text(start) + "\",\"" + decimal_text(end) + "\",\"" + std::string(c.code) +
           "\",\"" + std::string(c.name) + "\"\n";
  };
  // IPv4: from 1.0.0.0, unaligned ends, a gap before a quarter.
  const Uint128 mean4 = (Uint128{0xDF000000}) / rows4;
  Uint128 next = 0x01000000;
  for (unsigned long i = 0; i < rows4; ++i) {
    if (random() % 4 == 0) next += random() % 1024;
    const Uint128 length = 1 + random() % static_cast<std::uint64_t>(2 * mean4 - 1);
    const Uint128 end = next + length - 1;
    const std::size_t id = random_country(&random);
    row(Family::kIpv4, next, end, id);
    table4 << line;
    row(Family::kIpv6, kIpv4MappedFirst | next, kIpv4MappedFirst | end, id);
    generator6 << line;
    next = end + 1;
  }
  // IPv6: networks of /20 to /48 in 2000::/4, each at its own alignment.
  next = Uint128{0x2000} << 112;
  for (unsigned long i = 0; i < rows6; ++i) {
    const unsigned host_bits = 80 + static_cast<unsigned>(random() % 29);
    const Uint128 size = Uint128{1} << host_bits;
    next = (next + size - 1) & ~(size - 1);
    if (random() % 4 == 0) next += size;
    const Uint128 end = next + size - 1;
    row(Family::kIpv6, next, end, random_country(&random));
    table6 << line;
    generator6 << line;
    next = end + 1;
  }
}

void city_table(unsigned long rows, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  static const char* const syllables[] = {"san", "ber", "lin", "to", "ky", "o",  "pa", "ris",
                                          "mos", "cow", "深",  "圳", "北", "京", "zü", "rich"};
  const unsigned places = 200000;
  std::string out;
  Uint128 next = 0;
  const Uint128 mean = (Uint128{1} << 32) / rows;
  unsigned place = 0;
  for (unsigned long i = 0; i < rows && next <= UINT32_MAX; ++i) {
    // The end falls where 16 to 4096 addresses begin anew.
    const unsigned align = 4 + static_cast<unsigned>(random() % 9);
    Uint128 stop = next + 1 + random() % static_cast<std::uint64_t>(2 * mean);
    stop = (stop >> align) << align;
    if (stop <= next) stop = ((next >> align) + 1) << align;
    const Uint128 end = stop > UINT32_MAX || i + 1 == rows ? Uint128{UINT32_MAX} : stop - 1;
    if (random() % 3 != 0) place = static_cast<unsigned>(random() % places);
    std::mt19937_64 p(place);
    const std::size_t id = 3 + p() % 250;
    std::string city;
    for (unsigned s = 0; s < 2 + p() % 3; ++s) city += syllables[p() % std::size(syllables)];
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, ",%05u,%.4f,%.4f\n", static_cast<unsigned>(p() % 100000),
                  static_cast<double>(p() % 1800000) / 10000 - 90,
                  static_cast<double>(p() % 3600000) / 10000 - 180);
    out = address_text(Family::kIpv4, next) + "," + address_text(Family::kIpv4, end) + "," +
          std::string(geoip_dat_country(id).code) + "," + std::to_string(p() % 90) + "," + city +
          numbers;
    std::fwrite(out.data(), 1, out.size(), stdout);
    next = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "country-table" && argc == 6) {
    country_table(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10),
                  std::strtoull(argv[4], nullptr, 10), argv[5]);
    return 0;
  }
  if (mode == "country" && argc == 5) {
    return write({argv[2]}, false, Family::kIpv4, argv[4]) &&
                   write({argv[2], argv[3]}, false, Family::kIpv6, argv[4])
               ? 0
               : 1;
  }
  if (mode == "city-table" && argc == 4) {
    city_table(std::strtoul(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10));
    return 0;
  }
  if (mode == "city" && argc == 4) return write({argv[2]}, true, Family::kIpv4, argv[3]) ? 0 : 1;
  std::fprintf(stderr,
               "usage: ipconv-geoip-dat-bench country-table ROWS4 ROWS6 SEED DIR\n"
               "       ipconv-geoip-dat-bench country TABLE4 TABLE6 OUT\n"
               "       ipconv-geoip-dat-bench city-table ROWS SEED > city.csv\n"
               "       ipconv-geoip-dat-bench city TABLE OUT.dat\n");
  return 2;
}
