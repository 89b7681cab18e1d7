// One run of ipconv-build.
#include "ipconv_build/build_job.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "base/address.h"
#include "base/text.h"
#include "csv/csv_reader.h"
#include "mmdb/mmdb_reader.h"
#include "platform/console.h"
#include "ranges/layer_map.h"

namespace ipconv {
namespace {

void report(const std::string& line) {
  console_write(stderr, "ipconv-build: " + line + "\n", TextEncoding::kUtf8);
}

int fail(const std::string& why) {
  std::fflush(stdout);
  report(why);
  return kBuildFailed;
}

// "N addresses", or "N IPv4 addresses and M IPv6 addresses".
std::string addresses_of_families(const FamilyFigures& figures, bool ipv6) {
  if (!ipv6) return counted(figures.ipv4, "address", "addresses");
  return counted(figures.ipv4, "IPv4 address", "IPv4 addresses") + " and " +
         decimal_text(figures.ipv6) + (figures.ipv6 == 1 ? " IPv6 address" : " IPv6 addresses");
}

// Reads one input into the map as its newest layer.
bool read_input(const std::string& path, const ReadOptions& options, LayerMap* map,
                bool* chooses_texts, std::string* error) {
  DatabaseFile file;
  if (!database_file_open(path, options, &file, error)) return false;
  *chooses_texts = *chooses_texts || format_info(file.format).chooses_texts ||
                   (file.format == DatabaseFormat::kTable && !options.geo.locations.empty());
  // A count known up front, or a guess from a CSV file's size, spares the
  // copies of a growing list.
  constexpr std::uint64_t kBytesPerRow = 40;
  std::uint64_t expected = file.db->count;
  if (file.format == DatabaseFormat::kTable && file.stream != nullptr) {
    std::error_code failed;
    const std::uintmax_t bytes = std::filesystem::file_size(utf8_path(path), failed);
    expected = failed ? 0 : bytes / kBytesPerRow;  // a pipe has no size
  }
  layer_map_expect(map, static_cast<std::size_t>(std::min<std::uint64_t>(expected, UINT32_MAX)));
  const bool rows = file.format == DatabaseFormat::kTable;
  IpRecord record{};
  std::uint64_t records = 0;
  std::uint64_t empty_rows = 0;  // of a table: rows without a location, not data
  while (database_file_get(&file, &record, error)) {
    if (record_end(record) < record_start(record)) {
      *error = path + ": damaged " + database_format_name(file.format) +
               " file: a range that ends before it starts\n  (record " + std::to_string(records) +
               ", " + record_range_text(record) + ")";
      return false;
    }
    if (!database_file_covers(&file, record)) {  // what lies below shows through
      empty_rows += rows && database_file_has_data(&file);
      continue;
    }
    layer_map_add_record(map, record, file.encoding);
    ++records;
  }
  if (!error->empty()) return false;
  const FamilyFigures overridden = layer_map_commit(map);
  std::string line =
      path + ": " + database_file_format_name(&file) + ", " +
      counted(records + empty_rows, rows ? "row" : "range", rows ? "rows" : "ranges") + " read";
  if (file.format == DatabaseFormat::kMmdb) {
    const MmdbTextCounts texts = mmdb_reader_text_counts(file.db.get());
    if (texts.without_country != 0) {
      line += ", " + std::to_string(texts.without_country) + " without a country text";
    }
    if (options.area_chosen && texts.without_area != 0) {
      line += ", " + std::to_string(texts.without_area) + " without an area text";
    }
  }
  if (rows && csv_reader_without_location(file.db.get()) != 0) {
    line += " and " + counted(csv_reader_without_location(file.db.get()), "block", "blocks") +
            " without a geoname_id (not covered)";
  }
  if (empty_rows != 0) {
    line += ", " + std::to_string(empty_rows) + " without a location (not covered)";
  }
  if (overridden.ipv4 != 0 || overridden.ipv6 != 0) {
    line += ", " + addresses_of_families(overridden, overridden.ipv6 != 0) + " overridden";
  }
  report(line);
  return true;
}

// SOURCE_DATE_EPOCH when it is set, so that the same inputs give the same
// bytes; else the current time. As reproducible-builds tools do, only a
// plain non-negative integer is taken.
bool build_epoch(std::uint64_t* epoch, std::string* error) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') {
    *epoch = static_cast<std::uint64_t>(std::time(nullptr));
    return true;
  }
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - '0';
    if (digit > 9 || value > (UINT64_MAX - digit) / 10) {
      *error = std::string("SOURCE_DATE_EPOCH=") + text +
               ": not a plain non-negative integer of seconds since 1970";
      return false;
    }
    value = value * 10 + digit;
  }
  *epoch = value;
  return true;
}

const char* output_format_name(OutputFormat format) {
  switch (format) {
    case OutputFormat::kQqwry:
      return "qqwry.dat";
    case OutputFormat::kCsv:
      return "CSV";
    case OutputFormat::kTsv:
      return "TSV";
    case OutputFormat::kMmdb:
      return "MaxMind DB";
    case OutputFormat::kIpv6wry:
      return "ipv6wry.db";
    case OutputFormat::kXdb:
      return "xdb";
    case OutputFormat::kRegionText:
      return "region text";
    case OutputFormat::kIpdb:
      return ".ipdb";
  }
  return "";
}

int run(const BuildJob& job) {
  if (job.output == "-" && job.format != OutputFormat::kCsv && job.format != OutputFormat::kTsv) {
    return fail(std::string("a ") + output_format_name(job.format) +
                " file cannot go to standard output; name a file with -o");
  }
  std::string error;
  std::uint64_t epoch = 0;
  if ((job.format == OutputFormat::kMmdb || job.format == OutputFormat::kXdb ||
       job.format == OutputFormat::kIpdb) &&
      !build_epoch(&epoch, &error)) {
    return fail(error);
  }
  // The output's format: its character set (tables keep the one they are
  // read in) and the families it holds.
  const FormatInfo& format = format_info(format_of_output(job.format));
  const bool table = format.format == DatabaseFormat::kTable;
  const TextEncoding encoding = table ? job.read_options.table_encoding : format.encoding;
  if (job.bom && (!table || encoding == TextEncoding::kGbk)) {
    return fail("--bom is for CSV and TSV output in UTF-8");
  }
  if (!job.region_template.empty() && format.format != DatabaseFormat::kXdb &&
      format.format != DatabaseFormat::kRegionText) {
    return fail("--region is for xdb and region-text output");
  }
  if (!job.ipdb_fields.empty() && format.format != DatabaseFormat::kIpdb) {
    return fail("--ipdb-fields is for .ipdb output");
  }
  WriteSettings settings;
  settings.output = job.output;
  settings.tsv = job.format == OutputFormat::kTsv;
  settings.table_encoding = encoding;
  settings.bom = job.bom;
  settings.database_type = job.database_type;
  settings.build_epoch = epoch;
  settings.alias_6to4 = job.alias_6to4;
  settings.region_template = job.region_template;
  settings.ipdb_fields = job.ipdb_fields;
  // What would make the writer fail whatever the inputs hold is said
  // before they are read: its options, a folder that is not there.
  if (format.check != nullptr && !format.check(settings, &error)) return fail(error);
  if (job.output != "-") {
    const std::filesystem::path folder = utf8_path(job.output).parent_path();
    std::error_code failed;
    if (!folder.empty() && !std::filesystem::is_directory(folder, failed)) {
      return fail(job.output + ": its folder does not exist");
    }
  }
  LayerMap map;
  bool any_chooses_texts = false;
  for (const BuildInput& input : job.inputs) {
    ReadOptions options = job.read_options;
    options.table_layout = input.table_layout;
    if (!read_input(input.path, options, &map, &any_chooses_texts, &error)) return fail(error);
  }
  layer_map_inputs_done(&map);
  if (job.texts_chosen && !any_chooses_texts) {
    return fail(
        "--country, --area and --join choose the texts of MaxMind DB, xdb, .ipdb, .datx, region "
        "text and GeoLite2 CSV (--locations) inputs, and no input is one");
  }
  const bool ipv6 = layer_map_has_ipv6(&map);
  report(addresses_of_families(layer_map_uncovered(&map), ipv6) + " not covered");

  // A family the format cannot hold is left out, its ranges with a
  // location counted.
  FamilyChoice families = job.families;
  // A family no input gives a location gets no ranges: a table written
  // from IPv6 data alone has no IPv4 rows, and a qqwry.dat is refused.
  if (!layer_map_has_ipv4(&map)) families.ipv4 = false;
  const auto located = [&](FamilyChoice family) {
    IpDatabasePtr view = layer_map_database(&map, TextEncoding::kUtf8, nullptr, family);
    std::uint64_t ranges = 0;
    IpRecord record{};
    for (std::uint32_t i = 0; ip_database_get(view.get(), &record, i); ++i) {
      ranges += record.country[0] != '\0' || record.area[0] != '\0';
    }
    return ranges;
  };
  const auto leave_out = [&](FamilyChoice other, const char* family, const std::string& why) {
    const std::uint64_t left_out = located(other);
    if (left_out != 0) {
      report(std::to_string(left_out) + " " + family + (left_out == 1 ? " range" : " ranges") +
             " left out: " + why);
    }
  };
  const auto holds_alone = [&](const char* family) {
    return std::string(format.name) + " holds " + family +
           " alone (a MaxMind DB, CSV or TSV output holds both families)";
  };
  if (!format.holds.ipv6 && families.ipv6 && ipv6) {
    families.ipv6 = false;
    leave_out({false, true}, "IPv6", holds_alone("IPv4"));
  }
  if (!format.holds.ipv4 && families.ipv4) {
    families.ipv4 = false;
    leave_out({true, false}, "IPv4", holds_alone("IPv6"));
  }
  // A file of one family: IPv4 when there is any, unless --family says.
  if (format.one_family && families.ipv4 && families.ipv6) {
    if (ipv6 && located({true, false}) == 0) {
      families.ipv4 = false;
    } else {
      families.ipv6 = false;
      if (ipv6) {
        leave_out({false, true}, "IPv6",
                  std::string("an ") + format.name +
                      " file holds one family; --family 6 writes them to one of their own");
      }
    }
  }
  LossyTexts lossy;
  IpDatabasePtr layered = layer_map_database(&map, encoding, &lossy, families);
  if (lossy.count != 0) {
    const std::string what = counted(lossy.count, "text", "texts") + " with characters " +
                             (table ? "GBK" : format.name) + " cannot hold (the first: \"" +
                             lossy.first + "\")";
    if (job.strict) return fail(what + "; nothing written");
    report(what + ": each such character written as '?'");
  }

  settings.description = ipv6 && families.ipv6
                             ? "IPv4 and IPv6 locations written by ipconv " IPCONV_VERSION
                             : "IPv4 locations written by ipconv " IPCONV_VERSION;
  settings.family = families.ipv4 ? Family::kIpv4 : Family::kIpv6;
  WriteSummary written;
  if (!format.write(layered.get(), settings, &written, &error)) {
    return fail((job.output == "-" ? std::string("standard output") : job.output) + ": " + error);
  }
  for (const std::string& note : written.notes) report(note);
  std::uint64_t size = written.bytes;
  if (!table) {  // the binary formats are written whole, as files
    std::error_code ignored;
    size = std::filesystem::file_size(utf8_path(job.output), ignored);
  }
  report("wrote " + (job.output == "-" ? std::string("standard output") : job.output) + ": " +
         output_format_name(job.format) + ", " + counted(written.ranges, "range", "ranges") + ", " +
         counted(size, "byte", "bytes") + written.detail);
  return kBuildWritten;
}

}  // namespace

DatabaseFormat format_of_output(OutputFormat format) {
  switch (format) {
    case OutputFormat::kQqwry:
      return DatabaseFormat::kQqwry;
    case OutputFormat::kCsv:
    case OutputFormat::kTsv:
      return DatabaseFormat::kTable;
    case OutputFormat::kMmdb:
      return DatabaseFormat::kMmdb;
    case OutputFormat::kIpv6wry:
      return DatabaseFormat::kIpv6wry;
    case OutputFormat::kXdb:
      return DatabaseFormat::kXdb;
    case OutputFormat::kRegionText:
      return DatabaseFormat::kRegionText;
    case OutputFormat::kIpdb:
      return DatabaseFormat::kIpdb;
  }
  return DatabaseFormat::kQqwry;
}

OutputFormat output_format_of_name(const std::string& output) {
  if (output == "-") return OutputFormat::kCsv;
  std::string extension = std::filesystem::path(output).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".csv") return OutputFormat::kCsv;
  if (extension == ".tsv") return OutputFormat::kTsv;
  if (extension == ".mmdb") return OutputFormat::kMmdb;
  if (extension == ".xdb") return OutputFormat::kXdb;
  if (extension == ".ipdb") return OutputFormat::kIpdb;
  std::string name = std::filesystem::path(output).filename().string();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.size() >= 10 && name.compare(name.size() - 10, 10, "ipv6wry.db") == 0) {
    return OutputFormat::kIpv6wry;
  }
  return OutputFormat::kQqwry;
}

int build_run(const BuildJob& job) {
  try {
    return run(job);
  } catch (const std::bad_alloc&) {
    return fail("out of memory; nothing written");
  } catch (const std::length_error&) {
    return fail("out of memory; nothing written");
  }
}

}  // namespace ipconv
