// Progress of long work on standard error.
#include "cli/progress.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/platform.h"

namespace ipconv {
namespace {

constexpr auto kQuiet = std::chrono::seconds(1);         // before the first line
constexpr auto kEvery = std::chrono::milliseconds(250);  // between lines

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

Progress::Progress(bool wanted) {
  std::string codeset;
  enabled_ = wanted && platform_console_kind(stderr, &codeset) != ConsoleKind::kRedirected;
}

void Progress::begin(std::string what) {
  done();
  what_ = std::move(what);
  start_ = shown_ = std::chrono::steady_clock::now();
  calls_ = 0;
}

void Progress::show(std::uint64_t count, const char* unit, double fraction) {
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kQuiet || now - shown_ < kEvery) return;
  shown_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line = what_ + ": ";
  if (fraction >= 0) line += std::to_string(static_cast<int>(fraction * 100)) + "%, ";
  line += grouped(count) + " " + unit + ", " +
          grouped(static_cast<std::uint64_t>(static_cast<double>(count) / seconds)) + "/s";
  std::string out = "\r" + line;
  if (line.size() < width_) out.append(width_ - line.size(), ' ');
  width_ = line.size();
  console_write(stderr, out, TextEncoding::kUtf8);
  std::fflush(stderr);
}

void Progress::done() {
  if (width_ == 0) return;
  console_write(stderr, "\r" + std::string(width_, ' ') + "\r", TextEncoding::kUtf8);
  std::fflush(stderr);
  width_ = 0;
}

}  // namespace ipconv
