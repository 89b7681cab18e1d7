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
#include "csv/csv_writer.h"
#include "ipv6wry/ipv6wry_writer.h"
#include "mmdb/mmdb_reader.h"
#include "mmdb/mmdb_writer.h"
#include "platform/console.h"
#include "qqwry/output_writer.h"
#include "ranges/layer_map.h"
#include "ranges/range_list.h"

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
bool read_input(const std::string& path, const ReadOptions& options, LayerMap* map, bool* mmdb,
                std::string* error) {
  DatabaseFile file;
  if (!database_file_open(path, options, &file, error)) return false;
  *mmdb = *mmdb || file.format == DatabaseFormat::kMmdb;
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
  IpRecord record{};
  std::uint64_t records = 0;
  while (database_file_get(&file, &record, error)) {
    if (record_end(record) < record_start(record)) {
      *error = path + ": damaged " + database_format_name(file.format) +
               " file: a range that ends before it starts\n  (record " + std::to_string(records) +
               ", " + record_range_text(record) + ")";
      return false;
    }
    if (!database_file_covers(&file)) continue;  // no data: what lies below shows through
    layer_map_add_record(map, record, file.encoding);
    ++records;
  }
  if (!error->empty()) return false;
  const FamilyFigures overridden = layer_map_commit(map);
  const bool rows = file.format == DatabaseFormat::kTable;
  std::string line = path + ": " + database_file_format_name(&file) + ", " +
                     counted(records, rows ? "row" : "range", rows ? "rows" : "ranges") + " read";
  if (file.format == DatabaseFormat::kMmdb) {
    const MmdbTextCounts texts = mmdb_reader_text_counts(file.db.get());
    if (texts.without_country != 0) {
      line += ", " + std::to_string(texts.without_country) + " without a country text";
    }
    if (options.area_chosen && texts.without_area != 0) {
      line += ", " + std::to_string(texts.without_area) + " without an area text";
    }
  }
  if (overridden.ipv4 != 0 || overridden.ipv6 != 0) {
    line += ", " + addresses_of_families(overridden, overridden.ipv6 != 0) + " overridden";
  }
  report(line);
  return true;
}

// Writes the ranges as CSV or TSV to the file or standard output, a block at
// a time; `*size` is the bytes written.
bool write_table(IpDatabase* ranges, TableForm form, TextEncoding encoding, bool bom,
                 const std::string& output, std::uint64_t* size, std::string* error) {
  constexpr std::size_t kBlockSize = 1 << 16;
  const bool to_stdout = output == "-";
  ReplacementFile file;
  if (!to_stdout && !replacement_begin(utf8_path(output), &file, error)) {
    *error = output + ": " + *error;
    return false;
  }
  if (to_stdout) platform_binary_stdout();
  std::string block;
  *size = 0;
  const auto emit = [&]() {
    *size += block.size();
    if (to_stdout) {
      console_write(stdout, block, encoding);
    } else if (!replacement_write(&file, reinterpret_cast<const std::uint8_t*>(block.data()),
                                  block.size(), error)) {
      *error = output + ": " + *error;
      return false;
    }
    block.clear();
    return true;
  };
  if (bom) block += "\xEF\xBB\xBF";
  table_append_header(&block, form);
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(ranges, &record, i); ++i) {
    if (!table_append_row(&block, form, record_family(record), record_start(record),
                          record_end(record), record.country, record.area)) {
      *error = "range " + record_range_text(record) +
               ": a text holds a tab or a line break, which TSV cannot carry; write CSV";
      replacement_abandon(&file);
      return false;
    }
    if (block.size() >= kBlockSize && !emit()) {
      replacement_abandon(&file);
      return false;
    }
  }
  if (!emit()) {
    replacement_abandon(&file);
    return false;
  }
  if (to_stdout) {
    std::fflush(stdout);
    if (std::ferror(stdout)) {
      *error = "standard output could not be written";
      return false;
    }
    return true;
  }
  if (!replacement_commit(&file, error)) {
    *error = output + ": " + *error;
    return false;
  }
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
  if (job.format == OutputFormat::kMmdb && !build_epoch(&epoch, &error)) return fail(error);
  LayerMap map;
  bool any_mmdb = false;
  for (const std::string& input : job.inputs) {
    if (!read_input(input, job.read_options, &map, &any_mmdb, &error)) return fail(error);
  }
  if (job.texts_chosen && !any_mmdb) {
    return fail(
        "--country, --area and --join choose the texts of MaxMind DB inputs, and no "
        "input is one");
  }
  const bool ipv6 = layer_map_has_ipv6(&map);
  report(addresses_of_families(layer_map_uncovered(&map), ipv6) + " not covered");

  // qqwry.dat holds GBK; tables are written in the character set they are
  // read in; MaxMind DB holds UTF-8.
  const bool table = job.format == OutputFormat::kCsv || job.format == OutputFormat::kTsv;
  const TextEncoding encoding =
      job.format == OutputFormat::kQqwry ||
              (table && job.read_options.table_encoding == TextEncoding::kGbk)
          ? TextEncoding::kGbk
          : TextEncoding::kUtf8;
  if (job.bom && (!table || encoding == TextEncoding::kGbk)) {
    return fail("--bom is for CSV and TSV output in UTF-8");
  }
  // The families the output keeps: qqwry.dat holds IPv4 alone, ipv6wry.db
  // IPv6 alone; the ranges with a location of the other are counted.
  FamilyChoice families = job.families;
  const auto leave_out = [&](FamilyChoice other, const char* family, const char* holds) {
    IpDatabasePtr view = layer_map_database(&map, TextEncoding::kUtf8, nullptr, other);
    std::uint64_t left_out = 0;
    IpRecord record{};
    for (std::uint32_t i = 0; ip_database_get(view.get(), &record, i); ++i) {
      left_out += record.country[0] != '\0' || record.area[0] != '\0';
    }
    if (left_out != 0) {
      report(std::to_string(left_out) + " " + family + (left_out == 1 ? " range" : " ranges") +
             " left out: " + holds + " (a MaxMind DB, CSV or TSV output holds both families)");
    }
  };
  if (job.format == OutputFormat::kQqwry && families.ipv6 && ipv6) {
    families.ipv6 = false;
    leave_out({false, true}, "IPv6", "qqwry.dat holds IPv4 alone");
  }
  if (job.format == OutputFormat::kIpv6wry && families.ipv4) {
    families.ipv4 = false;
    leave_out({true, false}, "IPv4", "ipv6wry.db holds IPv6 alone");
  }
  LossyTexts lossy;
  IpDatabasePtr layered = layer_map_database(&map, encoding, &lossy, families);
  if (lossy.count != 0) {
    const std::string what = counted(lossy.count, "text", "texts") + " with characters " +
                             (job.format == OutputFormat::kQqwry ? "qqwry.dat" : "GBK") +
                             " cannot hold (the first: \"" + lossy.first + "\")";
    if (job.strict) return fail(what + "; nothing written");
    report(what + ": each such character written as '?'");
  }
  // The layered view joins neighbours whose texts are the same; the
  // qqwry.dat writer takes them as the converter's range list.
  IpDatabasePtr ranges;
  std::uint64_t ranges_written = layered->count;
  if (job.format == OutputFormat::kQqwry) {
    ranges = build_range_list(layered.get());
    layered.reset();
    ranges_written = ranges->count;
  }

  std::uint64_t size = 0;
  std::string detail;
  switch (job.format) {
    case OutputFormat::kQqwry: {
      switch (write_output_database(ranges.get(), &error, utf8_path(job.output))) {
        case OutputResult::kWritten:
          break;
        case OutputResult::kWriteFailed:
          return fail(job.output + ": " + error);
        case OutputResult::kTooLarge:
          return fail(job.output +
                      ": the ranges need more than the 16 MiB a qqwry.dat file can address");
      }
      break;
    }
    case OutputFormat::kCsv:
    case OutputFormat::kTsv:
      if (!write_table(layered.get(),
                       job.format == OutputFormat::kCsv ? TableForm::kCsv : TableForm::kTsv,
                       encoding, job.bom, job.output, &size, &error)) {
        return fail(error);
      }
      break;
    case OutputFormat::kMmdb: {
      MmdbWriteOptions options;
      options.database_type = job.database_type;
      options.description = ipv6 && families.ipv6
                                ? "IPv4 and IPv6 locations written by ipconv " IPCONV_VERSION
                                : "IPv4 locations written by ipconv " IPCONV_VERSION;
      options.build_epoch = epoch;
      options.alias_6to4 = job.alias_6to4;
      MmdbWritten written;
      if (!mmdb_write(layered.get(), options, utf8_path(job.output), &written, &error)) {
        return fail(error);
      }
      ranges_written = written.ranges;
      detail = ", " + std::to_string(written.record_size) + "-bit records";
      if (written.mapped_alias_left_out) {
        report("::ffff:0:0/96 holds IPv6 data of its own: it is not led to the IPv4 part");
      }
      if (written.alias_6to4_left_out) {
        report("2002::/16 holds IPv6 data of its own: --alias-6to4 left out, the data kept");
      }
      if (written.ipv6_in_ipv4_part != 0) {
        report(decimal_text(written.ipv6_in_ipv4_part) +
               " IPv6 addresses with data inside ::/96 left out: a MaxMind DB keeps its IPv4 "
               "part there");
      }
      break;
    }
    case OutputFormat::kIpv6wry: {
      Ipv6wryWritten written;
      if (!ipv6wry_write(layered.get(), utf8_path(job.output), &written, &error)) {
        return fail(job.output + ": " + error);
      }
      ranges_written = written.entries;
      detail = ", " + std::to_string(written.offset_length) + "-byte offsets";
      if (written.moved != 0) {
        report(decimal_text(written.moved) +
               " IPv6 addresses took the location of the first address of their /64: the "
               "format keeps /64 starts alone");
      }
      break;
    }
  }
  if (!table) {  // the binary formats are written whole, as files
    std::error_code ignored;
    size = std::filesystem::file_size(utf8_path(job.output), ignored);
  }
  report("wrote " + (job.output == "-" ? std::string("standard output") : job.output) + ": " +
         output_format_name(job.format) + ", " + counted(ranges_written, "range", "ranges") + ", " +
         counted(size, "byte", "bytes") + detail);
  return kBuildWritten;
}

}  // namespace

OutputFormat output_format_of_name(const std::string& output) {
  if (output == "-") return OutputFormat::kCsv;
  std::string extension = std::filesystem::path(output).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".csv") return OutputFormat::kCsv;
  if (extension == ".tsv") return OutputFormat::kTsv;
  if (extension == ".mmdb") return OutputFormat::kMmdb;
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
