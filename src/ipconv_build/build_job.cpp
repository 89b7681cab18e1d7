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
#include "mmdb/mmdb_reader.h"
#include "mmdb/mmdb_writer.h"
#include "qqwry/output_writer.h"
#include "platform/console.h"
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
    if (record.end < record.start) {
      *error = path + ": damaged " + database_format_name(file.format) +
               " file: a range that ends before it starts\n  (record " + std::to_string(records) +
               ", " + dotted_address(record.start) + "-" + dotted_address(record.end) + ")";
      return false;
    }
    if (!database_file_covers(&file)) continue;  // no data: what lies below shows through
    layer_map_add(map, record.start, record.end, record.country, record.area, file.encoding);
    ++records;
  }
  if (!error->empty()) return false;
  const std::uint64_t overridden = layer_map_commit(map);
  const bool rows = file.format == DatabaseFormat::kTable;
  std::string line = path + ": " + database_file_format_name(&file) + ", " +
                     counted(records, rows ? "row" : "range", rows ? "rows" : "ranges") + " read";
  if (file.format == DatabaseFormat::kMmdb) {
    const std::uint64_t outside = mmdb_reader_networks_outside(file.db.get());
    if (outside != 0) {
      line += ", " + counted(outside, "network", "networks") + " outside IPv4 left out";
    }
    const MmdbTextCounts texts = mmdb_reader_text_counts(file.db.get());
    if (texts.without_country != 0) {
      line += ", " + std::to_string(texts.without_country) + " without a country text";
    }
    if (options.area_chosen && texts.without_area != 0) {
      line += ", " + std::to_string(texts.without_area) + " without an area text";
    }
  }
  if (overridden != 0) line += ", " + counted(overridden, "address", "addresses") + " overridden";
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
    if (!table_append_row(&block, form, record.start, record.end, record.country, record.area)) {
      *error = "range " + dotted_address(record.start) + "-" + dotted_address(record.end) +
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
  }
  return "";
}

int run(const BuildJob& job) {
  if (job.output == "-" &&
      (job.format == OutputFormat::kQqwry || job.format == OutputFormat::kMmdb)) {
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
  report(counted(layer_map_uncovered(&map), "address", "addresses") + " not covered");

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
  LossyTexts lossy;
  IpDatabasePtr layered = layer_map_database(&map, encoding, &lossy);
  if (lossy.count != 0) {
    const std::string what = counted(lossy.count, "text", "texts") + " with characters " +
                             (job.format == OutputFormat::kQqwry ? "qqwry.dat" : "GBK") +
                             " cannot hold (the first: \"" + lossy.first + "\")";
    if (job.strict) return fail(what + "; nothing written");
    report(what + ": each such character written as '?'");
  }
  // The MaxMind DB writer merges neighbours of the same location as it
  // builds its tree; the other writers take the range list.
  IpDatabasePtr ranges;
  std::uint64_t ranges_written = 0;
  if (job.format != OutputFormat::kMmdb) {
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
      std::error_code ignored;
      size = std::filesystem::file_size(utf8_path(job.output), ignored);
      break;
    }
    case OutputFormat::kCsv:
    case OutputFormat::kTsv:
      if (!write_table(ranges.get(),
                       job.format == OutputFormat::kCsv ? TableForm::kCsv : TableForm::kTsv,
                       encoding, job.bom, job.output, &size, &error)) {
        return fail(error);
      }
      break;
    case OutputFormat::kMmdb: {
      MmdbWriteOptions options;
      options.database_type = job.database_type;
      options.description = "IPv4 locations written by ipconv " IPCONV_VERSION;
      options.build_epoch = epoch;
      MmdbWritten written;
      if (!mmdb_write(layered.get(), options, utf8_path(job.output), &written, &error)) {
        return fail(error);
      }
      ranges_written = written.ranges;
      detail = ", " + std::to_string(written.record_size) + "-bit records";
      std::error_code ignored;
      size = std::filesystem::file_size(utf8_path(job.output), ignored);
      break;
    }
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
