// Arbitrary bytes as an input of any format, laid out as ipconv-build lays
// its inputs, written as a CSV table and read back: the table must give
// every address of both families the location the input gave it, every
// field of it, and no location where the input gave none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "csv/csv_writer.h"
#include "formats/database_file.h"
#include "ranges/layer_map.h"

namespace {

namespace fs = std::filesystem;

// A range, its texts and its other fields, as a view of the fields as
// read hands it out.
struct Range {
  ipconv::Family family;
  ipconv::Uint128 start;
  ipconv::Uint128 end;
  std::string country;
  std::string area;
  std::string fields;  // as location_fields_text makes them
  bool operator==(const Range&) const = default;
};

ipconv::IpDatabasePtr view_of(const ipconv::LayerMap* map) {
  return ipconv::layer_map_database(map, ipconv::TextEncoding::kUtf8, nullptr, {},
                                    ipconv::LocationForm::kAsRead);
}

std::vector<Range> ranges_of(ipconv::IpDatabase* db) {
  std::vector<Range> out;
  ipconv::IpRecord r{};
  for (std::uint32_t i = 0; ipconv::ip_database_get(db, &r, i); ++i) {
    std::string fields;
    if (r.location != nullptr) ipconv::location_fields_text(*r.location, &fields);
    out.push_back({ipconv::record_family(r), ipconv::record_start(r), ipconv::record_end(r),
                   r.country, r.area, fields});
  }
  return out;
}

std::string line_of(const std::vector<Range>& ranges, std::size_t i) {
  if (i >= ranges.size()) return "(none)";
  const Range& r = ranges[i];
  return ipconv::range_text(r.family, r.start, r.end) + " " + r.country + "|" + r.area + "|" +
         std::to_string(r.fields.size()) + " bytes of fields";
}

// A folder of its own for one input, removed after it.
struct Folder {
  fs::path path;
  Folder() {
    static unsigned counter = 0;
    path =
        fs::temp_directory_path() / ("ipconv-fuzz-round-trip-" + std::to_string(counter++) + "-" +
                                     std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The file's ranges with a location, laid out; false when it is not read.
bool lay_out(const fs::path& path, ipconv::LayerMap* map) {
  ipconv::DatabaseFile file;
  std::string error;
  if (!ipconv::database_file_open(path.string(), ipconv::ReadOptions{}, &file, &error)) {
    return false;
  }
  ipconv::IpRecord record{};
  while (ipconv::database_file_get(&file, &record, &error)) {
    if (ipconv::record_end(record) < ipconv::record_start(record)) return false;
    if (ipconv::database_file_covers(&file, record)) {
      ipconv::layer_map_add_record(map, record, file.encoding);
    }
  }
  if (!error.empty()) return false;
  ipconv::layer_map_commit(map);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Folder dir;
  std::FILE* file = std::fopen((dir.path / "input").string().c_str(), "wb");
  if (file == nullptr) return 0;
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  ipconv::LayerMap input;
  if (!lay_out(dir.path / "input", &input)) return 0;
  ipconv::IpDatabasePtr view = view_of(&input);
  const ipconv::FieldSet present =
      ipconv::layer_view_fields(view.get(), ~ipconv::FieldSet{0}).present;
  std::uint64_t bytes;
  std::string error;
  if (!ipconv::table_write(view.get(), ipconv::TableForm::kCsv, ipconv::table_columns(present),
                           ipconv::TextEncoding::kUtf8, false, (dir.path / "t.csv").string(),
                           &bytes, &error)) {
    return 0;  // a text no table can carry is refused, not written wrong
  }
  ipconv::LayerMap table;
  if (!lay_out(dir.path / "t.csv", &table)) {
    std::fprintf(stderr, "the table written cannot be read back\n");
    std::abort();
  }
  const auto a = ranges_of(view_of(&input).get());
  const auto b = ranges_of(view_of(&table).get());
  if (a != b) {
    for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
      if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
      std::fprintf(stderr, "range %zu differs: %s / %s\n", i, line_of(a, i).c_str(),
                   line_of(b, i).c_str());
      break;
    }
    std::abort();
  }
  return 0;
}
