// Bounds on the work the readers do for one input, checked by the fuzz
// targets: a run that breaks one aborts, as a crash does, so that the
// fuzzer keeps it and the replay tests run it again.
//
//   WorkBound   the CPU time of the whole input, at most kBaseSeconds and
//               kSecondsPerByte for each byte of the input: generous, to
//               catch work that grows faster than the file (a loop over
//               records inside a loop over records), not slow code
//   KeyedTexts  the bytes of text a consumer reads that takes the texts of
//               a record's key once (as the layer map and ipconv-check
//               diff do) and every text of a record without a key: at most
//               kTextBytesPerByte for each byte of the file, plus
//               kTextBytesBase; and records of one key have the same texts
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ranges/ip_database.h"

class WorkBound {
 public:
  static constexpr double kBaseSeconds = 1.0;
  static constexpr double kSecondsPerByte = 20e-6;

  explicit WorkBound(std::size_t input_size) : size_(input_size), start_(std::clock()) {}
  WorkBound(const WorkBound&) = delete;
  WorkBound& operator=(const WorkBound&) = delete;
  ~WorkBound() {
    const double seconds = static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
    if (seconds > kBaseSeconds + kSecondsPerByte * static_cast<double>(size_)) {
      std::fprintf(stderr, "%.2f s of CPU time for an input of %zu bytes\n", seconds, size_);
      std::abort();
    }
  }

 private:
  std::size_t size_;
  std::clock_t start_;
};

class KeyedTexts {
 public:
  static constexpr std::uint64_t kTextBytesPerByte = 64;
  static constexpr std::uint64_t kTextBytesBase = 1 << 20;

  explicit KeyedTexts(std::size_t file_size) : size_(file_size) {}

  // A record's texts, read as such a consumer reads them.
  void take(std::uint32_t key, std::string_view country, std::string_view area) {
    if (key == ipconv::kUnknownTexts) {
      read_ += country.size() + area.size();
    } else {
      // The texts of a key seen before must be the same; compared a few
      // times a key, so that the check does not do the work it bounds.
      auto [seen, added] = seen_.try_emplace(key, Seen{std::string(country), std::string(area), 0});
      if (added) {
        read_ += country.size() + area.size();
      } else if (seen->second.compared++ < 4 &&
                 (seen->second.country != country || seen->second.area != area)) {
        std::fprintf(stderr, "text key %u stands for two different texts\n", key);
        std::abort();
      }
    }
    if (read_ > kTextBytesPerByte * size_ + kTextBytesBase) {
      std::fprintf(stderr, "%llu bytes of text read from a file of %zu bytes\n",
                   static_cast<unsigned long long>(read_), size_);
      std::abort();
    }
  }

 private:
  struct Seen {
    std::string country;
    std::string area;
    int compared;
  };
  std::size_t size_;
  std::uint64_t read_ = 0;
  std::unordered_map<std::uint32_t, Seen> seen_;
};
