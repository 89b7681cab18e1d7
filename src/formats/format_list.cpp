// The formats ipconv reads and their probes; the rule is in the header.
#include "formats/format_list.h"

#include "17monipdb/source_reader.h"
#include "base/bytes.h"
#include "csv/csv_reader.h"
#include "mmdb/mmdb_reader.h"
#include "qqwry/output_reader.h"

namespace ipconv {
namespace {

// A source has no magic number: its header counts entries, and its index of
// first octets names positions in the table that never go down. An index
// like that is evidence enough for a file cut short, whose reader then says
// where it ends.
int probe_source(const ProbeInput& in) {
  if (in.head_size < kSourceHeaderSize) return 0;
  const std::uint32_t header_word = load_be32(in.head);
  if (header_word < kSourceHeaderBase + kSourceEntrySize) return 0;
  const std::uint64_t count = (header_word - kSourceHeaderBase) >> 3;
  const bool fits = kSourceTableOffset + count * kSourceEntrySize <= in.size;
  if (in.head_size >= kSourceTableOffset) {
    std::uint32_t last = 0;
    bool ordered = true;
    for (std::uint32_t k = 0; k < 256 && ordered; ++k) {
      const std::uint32_t position = load_le32(in.head + kSourceHeaderSize + 4 * k);
      ordered = position >= last && position <= count;
      last = position;
    }
    if (ordered) return kProbeConsistent;
  }
  return fits ? kProbeWeak : 0;
}

// A qqwry.dat's header names its index, which must end where the file ends;
// one whose index is shaped right but ends elsewhere is a damaged one.
int probe_qqwry(const ProbeInput& in) {
  std::string damaged;
  if (in.head_size < 8) return 0;
  if (output_image_matches(in.head, in.size, &damaged)) return kProbeConsistent;
  return damaged.empty() ? 0 : kProbeWeak;
}

int probe_table(const ProbeInput& in) {
  const std::string_view head(reinterpret_cast<const char*>(in.head), in.head_size);
  return csv_header_recognised(head, in.head_size == in.size) ? kProbeTextHeader : 0;
}

int probe_mmdb(const ProbeInput& in) {
  return mmdb_image_matches(in.tail, in.tail_size) ? kProbeMagic : 0;
}

}  // namespace

const FormatInfo kFormats[] = {
    {DatabaseFormat::kSource, "17monipdb.dat", true, probe_source},
    {DatabaseFormat::kQqwry, "qqwry.dat", true, probe_qqwry},
    {DatabaseFormat::kTable, "CSV", false, probe_table},
    {DatabaseFormat::kMmdb, "MaxMind DB", true, probe_mmdb},
};

const FormatInfo& format_info(DatabaseFormat format) {
  for (const FormatInfo& info : kFormats) {
    if (info.format == format) return info;
  }
  return kFormats[0];
}

ProbeResult probe_formats(const ProbeInput& input) {
  ProbeResult result;
  for (const FormatInfo& info : kFormats) {
    const int score = info.probe(input);
    if (score == 0) continue;
    if (score > result.score) {
      result = {&info, nullptr, score};
    } else if (score == result.score) {
      result.tied = &info;
    }
  }
  return result;
}

}  // namespace ipconv
