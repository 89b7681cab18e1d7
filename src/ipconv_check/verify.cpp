// ipconv-check verify: every address of a source has the same location in
// its conversion.
#include <cstdio>

#include "address/address.h"
#include "ipconv_check/check_command.h"
#include "qqwry/qqwry_reader.h"

namespace ipconv {
namespace {

std::string line(const char* label, unsigned long long value, const char* unit = "") {
  char text[96];
  std::snprintf(text, sizeof text, "  %-26s %llu%s\n", label, value, unit);
  return text;
}

}  // namespace

int check_verify(const std::string& source_path, const std::string& output_path) {
  DatabaseFile source;
  DatabaseFile output;
  if (!check_open(source_path, &source) || !check_open(output_path, &output)) {
    return kExitUnusable;
  }
  if (source.format != format_named("17monipdb.dat")) {
    return check_fail(source_path + ": not a 17monipdb.dat database (it is " +
                      database_file_format_name(&source) + ")");
  }
  if (output.format != format_named("qqwry.dat")) {
    return check_fail(output_path + ": not a qqwry.dat database (it is " +
                      database_file_format_name(&output) + ")");
  }

  // Every source range must lie inside one output range with its location;
  // the output's ranges are counted and sized as they come.
  std::string failure;
  std::string error;
  std::uint64_t output_ranges = 0;
  std::uint64_t inline_size = 8;  // the header
  const WalkResult walked = database_walk(
      &source, &output,
      [&](const WalkStep& step) {
        const LocatedRange* in = step.a;
        const LocatedRange* out = step.b;
        if (out != nullptr && out->start == step.start) {
          ++output_ranges;
          inline_size += 7 + 4 + out->country.size() + 1 + out->area.size() + 1;
        }
        if (in == nullptr) {
          failure = "FAIL: the output goes on past the source's last address " +
                    dotted_address(step.start - 1) + "\n";
        } else if (out == nullptr || out->start > in->start || out->end < in->end) {
          failure = "FAIL: " + dotted_address(in->start) + " (source range " +
                    dotted_address(in->start) + "-" + dotted_address(in->end) +
                    ") is not covered by one output range\n";
        } else if (!same_location(*in, *out)) {
          failure = "FAIL: " + dotted_address(in->start) +
                    "\n  source: " + shown_location(in->country, in->area, TextEncoding::kGbk) +
                    "\n  output: " + shown_location(out->country, out->area, TextEncoding::kGbk) +
                    "\n";
        } else {
          return true;
        }
        return false;
      },
      &error);
  if (walked == WalkResult::kDamaged) return check_fail(error);
  if (!failure.empty()) {
    check_print(failure);
    return kExitDifferent;
  }

  const QqwryStats& stats = qqwry_reader_stats(output.db.get());
  const std::uint64_t size = output.image.size;
  std::string report = "OK: every address of " + source_path +
                       " resolves to the same location in " + output_path + "\n";
  report += line("source entries", source.position);
  report += line("output ranges", output_ranges);
  report += line("output size", size, " bytes");
  report += line("texts referred to", stats.text_redirects);
  report += line("pairs referred to", stats.pair_redirects);
  report += line("bytes saved by redirects", inline_size > size ? inline_size - size : 0,
                 " (against every text inline)");
  check_print(report);
  return kExitSuccess;
}

}  // namespace ipconv
