// The formats ipconv reads, in one list, and how a file is told to be one of
// them: every format's probe looks at the file's head, its tail and its size
// and answers with a score of evidence; the best score wins. A tie is
// reported, not decided by the order of the list, and a format that only a
// weak test points to is opened on trial: if its reader refuses the file,
// the file is reported as not a database, with what the reader found.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipconv {

enum class DatabaseFormat { kSource, kQqwry, kTable, kMmdb };

// What a probe sees: up to kProbeHeadSize bytes from the start, up to
// kProbeTailSize bytes from the end, and the whole size.
struct ProbeInput {
  const std::uint8_t* head;
  std::size_t head_size;
  const std::uint8_t* tail;
  std::size_t tail_size;
  std::uint64_t size;
};

inline constexpr std::size_t kProbeHeadSize = 1 << 20;
inline constexpr std::size_t kProbeTailSize = 128 * 1024;

// Scores: a magic number; a text header that names what the file holds; a
// header whose values agree with one another and the size; one value that
// merely fits the size.
inline constexpr int kProbeMagic = 100;
inline constexpr int kProbeTextHeader = 80;
inline constexpr int kProbeConsistent = 60;
inline constexpr int kProbeWeak = 25;
// Below this, a format is only tried.
inline constexpr int kProbeConfident = 50;

struct FormatInfo {
  DatabaseFormat format;
  const char* name;  // in messages: "17monipdb.dat", "CSV", ...
  bool whole;        // read from an image of the whole file; else streamed
  int (*probe)(const ProbeInput& input);
};

extern const FormatInfo kFormats[];

const FormatInfo& format_info(DatabaseFormat format);

struct ProbeResult {
  const FormatInfo* best = nullptr;  // null when no format claims the file
  const FormatInfo* tied = nullptr;  // another format with the same score
  int score = 0;
};

ProbeResult probe_formats(const ProbeInput& input);

}  // namespace ipconv
