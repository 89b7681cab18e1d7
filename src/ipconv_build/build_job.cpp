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

#include "address/address.h"
#include "cli/progress.h"
#include "formats/common_options.h"
#include "formats/format_list.h"
#include "platform/console.h"
#include "ranges/layer_map.h"
#include "text/text.h"

namespace ipconv {
namespace {

bool quiet = false;  // --quiet: errors alone

void report(const std::string& line) {
  if (!quiet) console_write(stderr, "ipconv-build: " + line + "\n", TextEncoding::kUtf8);
}

int fail(const std::string& why) {
  std::fflush(stdout);
  console_write(stderr, "ipconv-build: " + why + "\n", TextEncoding::kUtf8);
  return kBuildFailed;
}

// A database that hands out another's records and shows how far a writer
// has got through them.
struct Counted {
  IpDatabase* inner;
  Progress* progress;
};

bool counted_get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
  const auto* c = static_cast<const Counted*>(db->priv);
  c->progress->update(position, "ranges", [&] {
    return db->count == 0 ? -1.0 : static_cast<double>(position) / db->count;
  });
  return ip_database_get(c->inner, record, position);
}

constexpr IpDatabaseOps counted_ops = {
    .open = nullptr,
    .get = counted_get,
    .find = nullptr,
    .close = nullptr,
    .find6 = nullptr,
};

// "N addresses", or "N IPv4 addresses and M IPv6 addresses".
std::string addresses_of_families(const FamilyFigures& figures, bool ipv6) {
  if (!ipv6) return counted(figures.ipv4, "address", "addresses");
  return counted(figures.ipv4, "IPv4 address", "IPv4 addresses") + " and " +
         decimal_text(figures.ipv6) + (figures.ipv6 == 1 ? " IPv6 address" : " IPv6 addresses");
}

// Reads one input into the map as its newest layer. `*read_options_used`
// gets the read options the input's format takes.
bool read_input(const BuildInput& input, const ReadOptions& given, LayerMap* map,
                std::vector<std::string>* read_options_used, Progress* progress,
                std::string* error) {
  ReadOptions options = given;
  for (const auto& [name, value] : input.table_options.all()) options.values.set(name, value);
  const std::string& path = input.path;
  DatabaseFile file;
  if (!database_file_open(path, options, &file, error)) return false;
  // A GeoLite2 Blocks table's Locations file takes the choice of texts.
  const bool locations =
      options.values.has("--locations") && format_reads_with(*file.format, "--locations");
  for (const auto& [name, value] : options.values.all()) {
    if (format_reads_with(*file.format, name) || (locations && chooses_texts(name))) {
      read_options_used->push_back(name);
    }
  }
  const bool rows = file.format->open_stream != nullptr;
  // A count known up front, or a guess from a CSV file's size, spares the
  // copies of a growing list.
  constexpr std::uint64_t kBytesPerRow = 40;
  std::uint64_t expected = file.db->count;
  if (rows && file.stream != nullptr) {
    std::error_code failed;
    const std::uintmax_t bytes = std::filesystem::file_size(utf8_path(path), failed);
    expected = failed ? 0 : bytes / kBytesPerRow;  // a pipe has no size
  }
  layer_map_expect(map, static_cast<std::size_t>(std::min<std::uint64_t>(expected, UINT32_MAX)));
  IpRecord record{};
  std::uint64_t records = 0;
  std::uint64_t empty_rows = 0;  // of a table: rows without a location, not data
  progress->begin("reading " + path);
  std::uint64_t size = 0;
  if (file.stream != nullptr) {
    std::error_code failed;
    size = std::filesystem::file_size(utf8_path(path), failed);
  }
  const auto share_read = [&] {
    if (file.stream != nullptr) {
      const long at = std::ftell(file.stream.get());
      return size == 0 || at < 0 ? -1.0 : static_cast<double>(at) / static_cast<double>(size);
    }
    return file.db->count == 0 ? -1.0 : static_cast<double>(file.position) / file.db->count;
  };
  while (database_file_get(&file, &record, error)) {
    progress->update(file.position, rows ? "rows" : "ranges", share_read);
    if (record_end(record) < record_start(record)) {
      *error = path + ": damaged " + file.format->name +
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
  progress->done();
  if (!error->empty()) return false;
  const FamilyFigures overridden = layer_map_commit(map);
  std::string line =
      path + ": " + database_file_format_name(&file) + ", " +
      counted(records + empty_rows, rows ? "row" : "range", rows ? "rows" : "ranges") + " read";
  if (file.format->read_detail != nullptr) line += file.format->read_detail(file.db.get(), options);
  if (empty_rows != 0) {
    line += ", " + std::to_string(empty_rows) + " without a location (not covered)";
  }
  if (overridden.ipv4 != 0 || overridden.ipv6 != 0) {
    line += ", " + addresses_of_families(overridden, overridden.ipv6 != 0) + " overridden";
  }
  report(line);
  return true;
}

// The size of what a writer wrote whole: a file's, or the sum of the files
// of a folder.
std::uint64_t output_size(const std::filesystem::path& path) {
  std::error_code failed;
  if (!std::filesystem::is_directory(path, failed)) {
    const std::uintmax_t size = std::filesystem::file_size(path, failed);
    return failed ? 0 : size;
  }
  std::uint64_t size = 0;
  for (std::filesystem::directory_iterator it(path, failed), end; !failed && it != end;
       it.increment(failed)) {
    std::error_code unknown;
    const std::uintmax_t file = it->is_regular_file(unknown) ? it->file_size(unknown) : 0;
    if (!unknown) size += file;
  }
  return size;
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

// "CSV, TSV and MaxMind DB": the outputs that hold both families.
std::string outputs_of_both_families() {
  std::vector<const Format*> both;
  for (const Format* format : all_formats()) {
    if (format->write != nullptr && format->holds.ipv4 && format->holds.ipv6 &&
        !format->one_family) {
      both.push_back(format);
    }
  }
  return format_names(both, false);
}

int run(const BuildJob& job) {
  const Format& format = *job.format;
  if (job.output == "-" && format.open_stream == nullptr) {
    return fail(std::string("a ") + format.name +
                " file cannot go to standard output; name a file with -o");
  }
  std::string error;
  std::uint64_t epoch = 0;
  if (format.dated && !build_epoch(&epoch, &error)) return fail(error);
  // Options given that the output's format does not take.
  for (const auto& [name, value] : job.write_options.all()) {
    if (format_writes_with(format, name)) continue;
    // An option inputs take too (--language) is judged once they are read.
    bool read_too = false;
    for (const ListedOption& listed : listed_read_options()) read_too |= listed.option->name == name;
    if (read_too) continue;
    for (const ListedOption& listed : listed_write_options()) {
      if (listed.option->name == name) {
        return fail(name + " is for " + format_names(listed.formats, true) + " output");
      }
    }
  }
  // The output's character set: tables keep the one they are read in.
  const bool table = format.open_stream != nullptr;
  const TextEncoding encoding = table && job.read_options.values.get("--encoding") == "gbk"
                                    ? TextEncoding::kGbk
                                : table ? TextEncoding::kUtf8
                                        : format.encoding;
  WriteSettings settings;
  settings.output = job.output;
  settings.table_encoding = encoding;
  settings.build_epoch = epoch;
  settings.values = job.write_options;
  settings.families_asked = job.families;
  // What would make the writer fail whatever the inputs hold is said
  // before they are read: its options, a folder that is not there.
  if (format.check != nullptr && !format.check(settings, &error)) return fail(error);
  if (job.output != "-") {
    std::filesystem::path output = utf8_path(job.output);
    if (!output.has_filename()) output = output.parent_path();  // a folder's "out/"
    const std::filesystem::path folder = output.parent_path();
    std::error_code failed;
    if (!folder.empty() && !std::filesystem::is_directory(folder, failed)) {
      return fail(job.output + ": its folder does not exist");
    }
  }
  Progress progress(!job.quiet);
  LayerMap map;
  std::vector<std::string> read_options_used;
  for (const BuildInput& input : job.inputs) {
    if (!read_input(input, job.read_options, &map, &read_options_used, &progress, &error)) {
      return fail(error);
    }
  }
  layer_map_inputs_done(&map);
  // Read options given that no input's format takes.
  for (const auto& [name, value] : job.read_options.values.all()) {
    if (std::find(read_options_used.begin(), read_options_used.end(), name) !=
            read_options_used.end() ||
        name == "--encoding" ||  // also the character set of a table written
        format_writes_with(format, name)) {
      continue;
    }
    for (const ListedOption& listed : listed_read_options()) {
      if (listed.option->name == name) {
        return fail(name + " is for " + format_names(listed.formats, false) + " inputs" +
                    (chooses_texts(name) ? " and GeoLite2 CSV (with --locations)" : "") +
                    ", and no input is one");
      }
    }
  }
  const bool ipv6 = layer_map_has_ipv6(&map);
  report(addresses_of_families(layer_map_uncovered(&map), ipv6) + " not covered");

  // A family the format cannot hold is left out, its ranges with a
  // location counted.
  FamilyChoice families = job.families;
  // A family no input gives a location gets no ranges: a table written
  // from IPv6 data alone has no IPv4 rows, and a qqwry.dat is refused.
  if (!layer_map_has_ipv4(&map)) families.ipv4 = false;
  const auto located = [&](FamilyChoice family) { return layer_map_located_ranges(&map, family); };
  const auto leave_out = [&](FamilyChoice other, const char* family, const std::string& why) {
    const std::uint64_t left_out = located(other);
    if (left_out != 0) {
      report(std::to_string(left_out) + " " + family + (left_out == 1 ? " range" : " ranges") +
             " left out: " + why);
    }
  };
  const auto holds_alone = [&](const char* family) {
    return std::string(format.name) + " holds " + family + " alone (a " +
           outputs_of_both_families() + " output holds both families)";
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
  LocationForm form = format.form;
  FieldSet held = format.holds_fields;
  if (format.form_for != nullptr) format.form_for(job.write_options, &form, &held);
  IpDatabasePtr layered = layer_map_database(&map, encoding, &lossy, families, form);
  // What the output cannot hold of the locations it is given is said.
  const ViewFields fields = layer_view_fields(layered.get(), held);
  if (fields.with_unheld != 0) {
    std::string names;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if ((fields.unheld & (FieldSet{1} << i)) == 0) continue;
      names += (names.empty() ? "" : ", ") + std::string(kFieldNames[i]);
    }
    report(counted(fields.with_unheld, "location", "locations") + " with fields that " +
           format.name + " cannot hold: " + names);
  }
  if (fields.country_without_code != 0) {
    report(counted(fields.country_without_code, "location", "locations") +
           " whose country's name gives no code: written without a country_code");
  }
  if (lossy.count != 0) {
    const std::string what = counted(lossy.count, "text", "texts") + " with characters " +
                             (table ? "GBK" : format.name) + " cannot hold (the first: \"" +
                             lossy.first + "\")";
    if (job.write_options.has("--strict")) return fail(what + "; nothing written");
    report(what + ": each such character written as '?'");
  }

  settings.description = ipv6 && families.ipv6
                             ? "IPv4 and IPv6 locations written by ipconv " IPCONV_VERSION
                             : "IPv4 locations written by ipconv " IPCONV_VERSION;
  settings.family = families.ipv4 ? Family::kIpv4 : Family::kIpv6;
  settings.families = {families.ipv4, families.ipv6};
  settings.fields = fields.present;
  WriteSummary written;
  progress.begin("writing " + job.output);
  Counted watched{layered.get(), &progress};
  IpDatabasePtr shown = ip_database_new(nullptr, 0, &counted_ops);
  shown->count = layered->count;
  shown->priv = &watched;
  const bool wrote = format.write(shown.get(), settings, &written, &error);
  progress.done();
  if (!wrote) {
    return fail((job.output == "-" ? std::string("standard output") : job.output) + ": " + error);
  }
  for (const std::string& note : written.notes) report(note);
  // Tables count their bytes as they stream; a format of several files says
  // which and their size; a list folder is the size of its files.
  const std::uint64_t size = table || !written.files.empty() ? written.bytes
                                                              : output_size(utf8_path(job.output));
  const std::string files = !written.files.empty() ? written.files
                            : job.output == "-"     ? std::string("standard output")
                                                    : job.output;
  report("wrote " + files + ": " +
         format.name + ", " + counted(written.ranges, "range", "ranges") + ", " +
         counted(size, "byte", "bytes") + written.detail);
  return kBuildWritten;
}

}  // namespace

int build_run(const BuildJob& job) {
  quiet = job.quiet;
  try {
    return run(job);
  } catch (const std::bad_alloc&) {
    return fail("out of memory; nothing written");
  } catch (const std::length_error&) {
    return fail("out of memory; nothing written");
  }
}

}  // namespace ipconv
