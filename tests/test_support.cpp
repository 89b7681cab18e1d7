// Test fixtures.
#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <stdexcept>

#include "17monipdb/17monipdb_reader.h"
#include "base/bytes.h"
#include "datx/datx_reader.h"
#include "qqwry/qqwry_writer.h"
#include "text/text.h"
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace ipconv::test {

std::vector<std::uint8_t> SourceImageBuilder::build() const {
  const auto count = static_cast<std::uint32_t>(entries.size());
  std::vector<std::uint8_t> image(k17monipdbTableOffset + count * k17monipdbEntrySize);
  store_be32(image.data(), k17monipdbHeaderBase + count * k17monipdbEntrySize + header_extra);
  std::uint32_t position = 0;
  for (std::uint32_t k = 0; k < 256; ++k) {
    while (position < count && entries[position].end < (k << 24)) ++position;
    store_le32(image.data() + k17monipdbHeaderSize + 4 * k, position);
  }
  std::string texts;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* entry = image.data() + k17monipdbTableOffset + i * k17monipdbEntrySize;
    store_be32(entry, entries[i].end);
    store_le24(entry + 4, static_cast<std::uint32_t>(texts.size()));
    entry[7] = static_cast<std::uint8_t>(entries[i].text.size());
    texts += entries[i].text;
  }
  image.insert(image.end(), texts.begin(), texts.end());
  return image;
}

std::vector<std::uint8_t> datx_image(const std::vector<DatxRecord>& records) {
  const std::size_t texts_at = kDatxIndexStart + records.size() * kDatxRecordSize;
  std::vector<std::uint8_t> image(texts_at, 0);
  store_be32(image.data(), static_cast<std::uint32_t>(texts_at + kDatxTextBias));
  std::vector<std::pair<std::string, std::uint32_t>> stored;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::uint32_t offset = static_cast<std::uint32_t>(image.size() - texts_at);
    bool found = false;
    for (const auto& [text, at] : stored) {
      if (text == records[i].text) {
        offset = at;
        found = true;
      }
    }
    if (!found) {
      stored.emplace_back(records[i].text, offset);
      image.insert(image.end(), records[i].text.begin(), records[i].text.end());
    }
    std::uint8_t* p = image.data() + kDatxIndexStart + i * kDatxRecordSize;
    store_be32(p, records[i].end);
    store_le24(p + 4, offset);
    store_be(p + 7, records[i].text.size(), 2);
  }
  return image;
}

std::vector<std::uint8_t> worked_example_image() {
  return SourceImageBuilder{}.add(0xFFFFFFFF, "CN\tBJ\tBJ\t").build();
}

OpenedSource::OpenedSource(std::vector<std::uint8_t> bytes) : image(std::move(bytes)) {
  db = ip_database_new(image.empty() ? nullptr : image.data(),
                       static_cast<std::uint32_t>(image.size()), &source_ops);
  opened = source_open(db.get());
}

std::string test_data_path(const std::string& name) {
#if defined(_WIN32)
  return "Z:" IPCONV_TEST_DATA "/" + name;
#else
  return IPCONV_TEST_DATA "/" + name;
#endif
}

bool open_database_bytes(const std::vector<std::uint8_t>& bytes, DatabaseFile* file,
                         std::string* error, const std::string& name, const ReadOptions& options) {
  FileImage image;
  image.data = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
  if (!bytes.empty()) std::memcpy(image.data.get(), bytes.data(), bytes.size());
  image.size = bytes.size();
  return database_file_open_image(name, std::move(image), options, file, error);
}

namespace {

bool fake_get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
  auto* fake = static_cast<FakeDatabase*>(db->priv);
  if (fake->throw_bad_alloc) throw std::bad_alloc();
  if (position >= fake->records.size() || position >= fake->fail_at) return false;
  const FakeRecord& r = fake->records[position];
  record->start = r.start;
  record->end = r.end;
  if (fake->reuse_buffers) {
    fake->country_buffer = r.country;
    fake->area_buffer = r.area;
    record->country = fake->country_buffer.c_str();
    record->area = fake->area_buffer.c_str();
  } else {
    record->country = r.country.c_str();
    record->area = r.area.c_str();
  }
  return true;
}

constexpr IpDatabaseOps kFakeOps = {
    .open = nullptr, .get = fake_get, .find = nullptr, .close = nullptr, .find6 = nullptr};
constexpr IpDatabaseOps kNoGetOps = {
    .open = nullptr, .get = nullptr, .find = nullptr, .close = nullptr, .find6 = nullptr};

}  // namespace

void PrintTo(const FakeRecord& record, std::ostream* out) {
  *out << "{" << record.start << "-" << record.end << " \"" << record.country << "\" \""
       << record.area << "\"}";
}

std::vector<FakeRecord> records_of(IpDatabase* db) {
  std::vector<FakeRecord> out;
  IpRecord r{};
  for (std::uint32_t i = 0; ip_database_get(db, &r, i); ++i)
    out.push_back({r.start, r.end, r.country, r.area});
  return out;
}

std::vector<FamilyRange> ranges_of(IpDatabase* db) {
  std::vector<FamilyRange> out;
  IpRecord r{};
  for (std::uint32_t i = 0; ip_database_get(db, &r, i); ++i) {
    out.push_back({record_family(r), record_start(r), record_end(r), r.country, r.area});
  }
  return out;
}

std::string range_line(const FamilyRange& range) {
  return range_text(range.family, range.start, range.end) + " " + range.country + "|" + range.area;
}

std::vector<std::string> range_lines(IpDatabase* db, bool mark) {
  std::vector<std::string> lines;
  IpRecord r{};
  for (std::uint32_t i = 0; ip_database_get(db, &r, i); ++i) {
    const bool data = db->has_data;
    if (!data && !mark) continue;
    lines.push_back(
        range_line({record_family(r), record_start(r), record_end(r), r.country, r.area}) +
        (data ? "" : " (no data)"));
  }
  return lines;
}

RandomRange random_ipv4_range(std::minstd_rand* random, int i, const std::string& area_prefix) {
  RandomRange r;
  r.start = static_cast<std::uint32_t>((*random)()) << 1;
  r.length = static_cast<std::uint32_t>((*random)()) >> (8 + i % 23);
  r.end = r.start + r.length < r.start ? UINT32_MAX : r.start + r.length;
  r.country = "国" + std::to_string(i % 11);
  r.area = i % 3 ? area_prefix + std::to_string(i % 7) : "";
  return r;
}

void lay_out_rows(LayerMap* map, const std::vector<RangeRow>& rows) {
  for (const RangeRow& row : rows) {
    IpAddress start, end;
    if (!parse_ip_address(row.start, &start) || !parse_ip_address(row.end, &end)) {
      throw std::invalid_argument(std::string("not a range: ") + row.start + "-" + row.end);
    }
    if (start.family == Family::kIpv4) {
      layer_map_add(map, static_cast<std::uint32_t>(start.value),
                    static_cast<std::uint32_t>(end.value), row.country, row.area,
                    TextEncoding::kUtf8);
    } else {
      layer_map_add6(map, start.value, end.value, row.country, row.area, TextEncoding::kUtf8);
    }
  }
  layer_map_commit(map);
}

std::vector<std::string> node_lines(const std::vector<std::string>& args,
                                    const std::string& input) {
#ifdef IPCONV_NODE_BINARY
  const auto run =
      run_program(std::filesystem::current_path(), IPCONV_NODE_BINARY, args, 0, &input);
  EXPECT_EQ(run.exit_status, 0) << run.error;
  std::vector<std::string> lines = split_text(run.output, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
#else
  (void)args;
  (void)input;
  throw std::logic_error("node is not there to run");
#endif
}

FakeDatabase::FakeDatabase(std::vector<FakeRecord> list, bool with_get) : records(std::move(list)) {
  country_buffer.reserve(256);
  area_buffer.reserve(256);
  db.count = static_cast<std::uint32_t>(records.size());
  db.ops = with_get ? &kFakeOps : &kNoGetOps;
  db.priv = this;
}

std::vector<std::uint8_t> output_file_of(IpDatabase* db) {
  QqwryImage image;
  if (!qqwry_build(db, &image)) throw std::runtime_error("output past 16 MiB");
  return qqwry_image_bytes(image);
}

std::vector<std::uint8_t> output_file_of(const std::vector<FakeRecord>& records) {
  FakeDatabase db(records);
  return output_file_of(db.get());
}

TempDir::TempDir() {
  // create_directory is true only for a folder it made, so no two fixtures,
  // nor two test processes, share one.
  static std::random_device entropy;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = base / ("ipconv-test-" + std::to_string(entropy()));
    if (std::filesystem::create_directory(path)) return;
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

void TempDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  std::ofstream out(path / utf8_path(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> TempDir::read(const std::string& name) const {
  std::ifstream in(path / utf8_path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

RunResult run_ipconv(const std::filesystem::path& dir, std::uint64_t file_size_limit) {
  return run_program(dir, IPCONV_BINARY, {}, file_size_limit);
}

std::string console_text(const std::string& text) {
#if defined(_WIN32)
  // Standard output is in text mode there, as console programs have it.
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return text;
#endif
}

std::string expected_output(const std::string& messages) {
  return console_text("ipconv " IPCONV_TEST_VERSION "  " IPCONV_TEST_HOMEPAGE "\n\n" + messages);
}

std::string random_letters(std::size_t length, std::uint32_t seed) {
  std::minstd_rand random(seed + 1);
  std::string out(length, 'a');
  for (char& c : out) c = static_cast<char>('a' + random() % 26);
  return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string program_path(const char* name) {
#if defined(_WIN32)
  (void)name;
  return "";
#else
  const char* path = std::getenv("PATH");
  std::vector<std::string> folders = split_text(path != nullptr ? path : "", ':');
  folders.insert(folders.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
#endif
}

void set_environment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

std::vector<std::uint8_t> corrupted(const std::vector<std::uint8_t>& sound, const Corruption& c,
                                    Endian endian) {
  std::vector<std::uint8_t> bytes = sound;
  if (c.bytes == 0) {
    bytes.resize(std::min(c.at, bytes.size()));
    return bytes;
  }
  if (bytes.size() < c.at + c.bytes) bytes.resize(c.at + c.bytes);
  if (endian == Endian::kLittle) {
    store_le(bytes.data() + c.at, c.value, c.bytes);
  } else {
    store_be(bytes.data() + c.at, c.value, c.bytes);
  }
  return bytes;
}

void expect_refusals(const std::vector<std::uint8_t>& sound, const std::vector<Corruption>& cases,
                     Endian endian,
                     const std::function<std::string(const std::vector<std::uint8_t>&)>& read) {
  EXPECT_EQ(read(sound), "") << "the sound file";
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(read(corrupted(sound, c, endian)), c.why);
  }
}

std::string database_error(const std::vector<std::uint8_t>& bytes, const ReadOptions& options) {
  FileImage image;
  image.data = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), image.data.get());
  image.size = bytes.size();
  DatabaseFile file;
  std::string error;
  if (!database_file_open_image("db", std::move(image), options, &file, &error)) return error;
  IpRecord record{};
  while (database_file_get(&file, &record, &error)) {
  }
  return error;
}

}  // namespace ipconv::test
