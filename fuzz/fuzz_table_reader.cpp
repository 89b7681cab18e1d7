// Arbitrary bytes as a file of unknown format: every format's probe looks at
// them, and they are read as a CSV or TSV table through a stream, with the
// table options a user can give: the first byte chooses the character set,
// IPv6 integers, a column list for a file without a header line, and
// whether the bytes after the first "\n\n\n" are a GeoLite2 Locations file
// for the rest. Nothing may read outside the bytes or work past the work
// bound; every row read is a range of either family with well-formed texts
// of the chosen set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "csv/csv_reader.h"
#include "formats/format_list.h"
#include "fuzz_bounds.h"
#include "text/codepage.h"

namespace {

constexpr const char* kColumns[] = {"", "start,end,country,area", "network,-,country",
                                    "start,end,-,country"};

// Bytes as a stream of their own, as a file or a pipe gives them.
std::FILE* stream_of(std::string_view bytes) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return nullptr;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
    std::abort();
  }
  std::rewind(stream);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const WorkBound bound(size);
  // A copy of exactly `size` bytes, so that a read past them is caught.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  const std::size_t tail = size < ipconv::kProbeTailSize ? size : ipconv::kProbeTailSize;
  const ipconv::ProbeResult probed = ipconv::probe_formats(
      {bytes.get(), size < ipconv::kProbeHeadSize ? size : ipconv::kProbeHeadSize,
       bytes.get() + size - tail, tail, size});
  if (probed.best != nullptr && probed.score == 0) std::abort();

  const std::uint8_t choice = size == 0 ? 0 : bytes[0];
  std::string_view text(reinterpret_cast<const char*>(bytes.get()), size);
  if (size != 0) text.remove_prefix(1);
  const auto encoding =
      (choice & 1) != 0 ? ipconv::TextEncoding::kGbk : ipconv::TextEncoding::kUtf8;
  ipconv::TableLayout layout;
  layout.ipv6_integers = (choice & 2) != 0;
  layout.columns = kColumns[(choice >> 2) & 3];
  ipconv::GeoLocations geo;
  std::filesystem::path locations;
  if ((choice & 16) != 0) {
    const std::size_t cut = text.find("\n\n\n");
    if (cut != std::string_view::npos) {
      locations = std::filesystem::temp_directory_path() /
                  ("ipconv-fuzz-locations-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(bytes.get())));
      std::FILE* file = std::fopen(locations.string().c_str(), "wb");
      if (file == nullptr) return 0;
      const std::string_view rest = text.substr(cut + 3);
      std::fwrite(rest.data(), 1, rest.size(), file);
      std::fclose(file);
      geo.locations = locations.string();
      text = text.substr(0, cut);
    }
  }

  std::FILE* stream = stream_of(text);
  if (stream == nullptr) return 0;
  ipconv::IpDatabasePtr db = ipconv::csv_reader_new(stream, "fuzz", encoding, layout, geo);
  if (ipconv::csv_reader_open(db.get())) {
    ipconv::IpRecord record{};
    for (std::uint32_t i = 0; ipconv::csv_reader_get(db.get(), &record, i); ++i) {
      const bool texts_fit =
          encoding == ipconv::TextEncoding::kGbk ||
          (ipconv::utf8_is_well_formed(record.country) && ipconv::utf8_is_well_formed(record.area));
      if (ipconv::record_end(record) < ipconv::record_start(record) || !texts_fit) std::abort();
    }
  }
  db.reset();
  std::fclose(stream);
  if (!locations.empty()) std::filesystem::remove(locations);
  return 0;
}
