// Times the IP2Location BIN writer and reader on generated DB11-like
// ranges (country, region, city, coordinates, postal code, time zone):
//   ipconv-ip2location-bin write RANGES IPV6_RANGES OUT.bin [by-content]
//   ipconv-ip2location-bin build RANGES IPV6_RANGES [by-content]
//   ipconv-ip2location-bin read FILE.bin
// "write" makes RANGES IPv4 ranges over the whole space, then IPV6_RANGES
// IPv6 ones, with gaps, from 100,000 places whose texts are made before the
// clock starts, a third of the ranges with the place of the one before;
// prints the processor milliseconds the ranges alone take, then those the
// writer took with them and what it wrote; "build" the same, with the file
// made in memory and not written. The writer is told that texts stay put
// (texts_stay), unless "by-content" follows. "read" reads the file into
// memory, walks every range and looks up the first address of every 16th;
// prints the processor milliseconds of each. Peak memory is measured from
// outside (bench/measure.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ip2location_bin/ip2location_bin_reader.h"
#include "ip2location_bin/ip2location_bin_writer.h"

namespace {

using namespace ipconv;

struct Place {
  std::string code, country, region, city, latitude, longitude, postal, time_zone;
};

// Milliseconds of processor time since `begin` (a busy machine stretches
// the wall clock, not this).
struct Clock {
  std::clock_t begin = std::clock();
};
double ms_since(Clock clock) {
  return 1000.0 * static_cast<double>(std::clock() - clock.begin) / CLOCKS_PER_SEC;
}

int write(std::uint64_t ranges4, std::uint64_t ranges6, const char* out, bool texts_stay) {
  std::vector<Place> places(100000);
  char text[64];
  for (std::size_t i = 0; i < places.size(); ++i) {
    Place& p = places[i];
    const std::size_t country = i % 250;
    p.code = {static_cast<char>('A' + country / 26 % 26), static_cast<char>('A' + country % 26)};
    p.country = "Country " + std::to_string(country);
    p.region = "Region " + std::to_string(i % 3000);
    p.city = "City " + std::to_string(i);
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(i % 17999) / 100 - 89.99);
    p.latitude = text;
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(i * 7 % 35999) / 100 - 179.99);
    p.longitude = text;
    p.postal = std::to_string(10000 + i % 50000);
    std::snprintf(text, sizeof text, "%c%02zu:%s", country % 2 ? '+' : '-', country % 13,
                  country % 3 ? "00" : "30");
    p.time_zone = text;
  }
  std::mt19937_64 random(1);
  std::uint64_t i = 0;
  std::size_t place = 0;
  const std::uint64_t step4 = ranges4 == 0 ? 0 : (std::uint64_t{1} << 32) / ranges4;
  const Uint128 first6 = Uint128{0x2400} << 112;
  const Uint128 step6 = ranges6 == 0 ? 0 : (Uint128{0x1000} << 112) / ranges6;
  const Ip2lBinRanges next = [&](LocationRange* range) {
    if (i == ranges4 + ranges6) return false;
    if (random() % 3 != 0) place = random() % places.size();
    const Place& p = places[place];
    if (i < ranges4) {
      const std::uint64_t start = i * step4 + random() % (step4 / 8 + 1);
      *range = {Family::kIpv4, start, start + step4 / 2 + random() % (step4 / 4 + 1), {}};
    } else {
      const Uint128 start = first6 + step6 * (i - ranges4) + (Uint128{random()} << 20);
      *range = {Family::kIpv6, start, start + (Uint128{random() % 1000 + 1} << 40), {}};
    }
    ++i;
    Location& l = range->location;
    l[Field::kCountryCode] = p.code;
    l[Field::kCountry] = p.country;
    l[Field::kRegion] = p.region;
    l[Field::kCity] = p.city;
    l[Field::kLatitude] = p.latitude;
    l[Field::kLongitude] = p.longitude;
    l[Field::kPostalCode] = p.postal;
    l[Field::kTimeZone] = p.time_zone;
    return true;
  };
  // The ranges alone, to tell their making from the writer's work.
  auto begin = Clock{};
  LocationRange range;
  std::uint64_t sum = 0;
  while (next(&range)) sum += range.location[Field::kCity].size();
  std::printf("ranges alone %.0f ms (%llu)\n", ms_since(begin),
              static_cast<unsigned long long>(sum));
  random.seed(1);
  i = 0;
  place = 0;
  begin = Clock{};
  Ip2lBinWritten written;
  std::string error;
  std::vector<std::uint8_t> image;
  Ip2lBinWriteOptions options;
  options.texts_stay = texts_stay;
  const bool made = out == nullptr ? ip2location_bin_build(next, options, &image, &written, &error)
                                   : ip2location_bin_write(next, options, out, &written, &error);
  if (!made) {
    std::fprintf(stderr, "ipconv-ip2location-bin: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s %.0f ms: DB%d, %llu ranges, %u + %u rows, %llu texts, %llu bytes\n",
              out == nullptr ? "build" : "write", ms_since(begin), written.db_type,
              static_cast<unsigned long long>(written.ranges), written.rows4, written.rows6,
              static_cast<unsigned long long>(written.texts),
              static_cast<unsigned long long>(written.bytes));
  return 0;
}

int read(const char* path) {
  auto begin = Clock{};
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  const double load = ms_since(begin);
  begin = Clock{};
  Ip2lBinReader reader;
  std::string error;
  if (!ip2location_bin_open(image.data(), image.size(), &reader, &error)) {
    std::fprintf(stderr, "ipconv-ip2location-bin: %s\n", error.c_str());
    return 1;
  }
  std::vector<LocationRange> sample;
  LocationRange range;
  std::uint64_t count = 0;
  while (ip2location_bin_next(&reader, &range)) {
    if (count++ % 16 == 0) sample.push_back(range);
  }
  const double walk = ms_since(begin);
  begin = Clock{};
  std::uint64_t found = 0;
  for (const LocationRange& r : sample)
    found += ip2location_bin_find(&reader, r.family, r.start, &range);
  std::printf(
      "read: load %.0f ms, walk %.0f ms (%llu ranges), %zu lookups %.0f ms (%llu found)%s%s\n",
      load, walk, static_cast<unsigned long long>(count), sample.size(), ms_since(begin),
      static_cast<unsigned long long>(found), reader.error.empty() ? "" : ", ",
      reader.error.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With "by-content" last, the writer is not told that texts stay put.
  const bool texts_stay = std::strcmp(argv[argc - 1], "by-content") != 0;
  argc -= texts_stay ? 0 : 1;
  if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
    return write(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10), argv[4],
                 texts_stay);
  }
  if (argc == 4 && std::strcmp(argv[1], "build") == 0) {
    return write(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10), nullptr,
                 texts_stay);
  }
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return read(argv[2]);
  std::fprintf(stderr,
               "usage: ipconv-ip2location-bin write RANGES IPV6_RANGES OUT.bin [by-content]\n"
               "       ipconv-ip2location-bin build RANGES IPV6_RANGES [by-content]\n"
               "       ipconv-ip2location-bin read FILE.bin\n");
  return 2;
}
