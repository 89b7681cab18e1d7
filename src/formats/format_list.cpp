// The formats ipconv reads and their probes; the rule is in the header.
#include "formats/format_list.h"

#include "17monipdb/source_reader.h"
#include "base/bytes.h"
#include "csv/csv_reader.h"
#include "ipv6wry/ipv6wry_reader.h"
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

int probe_ipv6wry(const ProbeInput& in) {
  return ipv6wry_image_matches(in.head, in.head_size) ? kProbeMagic : 0;
}

bool open_source(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
                 ReadProblem* problem) {
  *db = ip_database_new(data, static_cast<std::uint32_t>(size), &source_ops);
  if (source_open(db->get())) return true;
  problem->why = source_failure_reason(db->get());
  return false;
}

ReadProblem source_problem(const IpDatabase*) { return {}; }  // checked whole when it opened

bool open_qqwry(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
                ReadProblem* problem) {
  *db = output_reader_new(data, size);
  if (output_reader_open(db->get())) return true;
  problem->why = output_reader_error(db->get());
  return false;
}

ReadProblem qqwry_problem(const IpDatabase* db) {
  return {output_reader_error(db), output_reader_error_place(db), true};
}

ReadProblem table_problem(const IpDatabase* db) { return {csv_reader_error(db), "", false}; }

ReadProblem mmdb_problem(const IpDatabase* db) {
  return {mmdb_reader_error(db), "", mmdb_reader_problem(db) != MmdbProblem::kChoice};
}

bool open_mmdb(const std::uint8_t* data, std::size_t size, const ReadOptions& options,
               IpDatabasePtr* db, ReadProblem* problem) {
  *db = mmdb_reader_new(data, size, options);
  if (mmdb_reader_open(db->get())) return true;
  *problem = mmdb_problem(db->get());
  return false;
}

bool open_ipv6wry(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
                  ReadProblem* problem) {
  *db = ipv6wry_reader_new(data, size);
  if (ipv6wry_reader_open(db->get())) return true;
  problem->why = ipv6wry_reader_error(db->get());
  return false;
}

ReadProblem ipv6wry_problem(const IpDatabase* db) { return {ipv6wry_reader_error(db), "", true}; }

}  // namespace

const FormatInfo kFormats[] = {
    {DatabaseFormat::kSource, "17monipdb.dat", true, TextEncoding::kGbk, probe_source, open_source,
     source_problem, nullptr, nullptr},
    {DatabaseFormat::kQqwry, "qqwry.dat", true, TextEncoding::kGbk, probe_qqwry, open_qqwry,
     qqwry_problem, nullptr, nullptr},
    {DatabaseFormat::kTable, "CSV", false, TextEncoding::kUtf8, probe_table, nullptr, table_problem,
     nullptr, nullptr},
    {DatabaseFormat::kMmdb, "MaxMind DB", true, TextEncoding::kUtf8, probe_mmdb, open_mmdb,
     mmdb_problem, mmdb_reader_has_data, mmdb_reader_find6},
    {DatabaseFormat::kIpv6wry, "ipv6wry.db", true, TextEncoding::kUtf8, probe_ipv6wry, open_ipv6wry,
     ipv6wry_problem, ipv6wry_reader_has_data, ipv6wry_reader_find6},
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
