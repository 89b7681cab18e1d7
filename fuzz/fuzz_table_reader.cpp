// Arbitrary bytes as a file of unknown format: every format's probe looks at
// them, and they are read as a CSV or TSV table through a stream. Nothing
// may read outside the bytes or work past the work bound; every row read is
// a range of either family with well-formed UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "csv/csv_reader.h"
#include "formats/format_list.h"
#include "fuzz_bounds.h"
#include "platform/codepage.h"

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

  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return 0;
  if (size != 0 && std::fwrite(bytes.get(), 1, size, stream) != size) std::abort();
  std::rewind(stream);
  ipconv::IpDatabasePtr db = ipconv::csv_reader_new(stream, "fuzz");
  if (ipconv::csv_reader_open(db.get())) {
    ipconv::IpRecord record{};
    for (std::uint32_t i = 0; ipconv::csv_reader_get(db.get(), &record, i); ++i) {
      if (ipconv::record_end(record) < ipconv::record_start(record) ||
          !ipconv::utf8_is_well_formed(record.country) ||
          !ipconv::utf8_is_well_formed(record.area)) {
        std::abort();
      }
    }
  }
  db.reset();
  std::fclose(stream);
  return 0;
}
