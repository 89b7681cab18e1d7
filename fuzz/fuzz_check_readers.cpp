// Arbitrary bytes as a database file of either format, through the readers
// behind ipconv-check dump and diff: every range is read, and the file is
// walked against itself, which must find no difference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check/database_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  ipconv::DatabaseFile a;
  std::string error;
  if (!ipconv::database_open(bytes, &a, &error)) return 0;
  ipconv::LocatedRange range;
  std::uint64_t ranges = 0;
  while (ipconv::database_next(&a, &range, &error)) ++ranges;
  const bool damaged = !error.empty();

  ipconv::DatabaseFile first, second;
  if (!ipconv::database_open(bytes, &first, &error) ||
      !ipconv::database_open(bytes, &second, &error)) {
    std::fprintf(stderr, "the same bytes opened once but not twice\n");
    std::abort();
  }
  std::uint64_t steps = 0;
  const ipconv::WalkResult walked = ipconv::database_walk(
      &first, "A", &second, "B",
      [&](const ipconv::WalkStep& step) {
        if (step.a == nullptr || step.b == nullptr || !ipconv::same_location(*step.a, *step.b) ||
            step.a->start != step.b->start || step.a->end != step.b->end) {
          std::fprintf(stderr, "a file differs from itself at step %llu\n",
                       static_cast<unsigned long long>(steps));
          std::abort();
        }
        ++steps;
        return true;
      },
      &error);
  // Damage shows in the walk as in the plain read, after the same ranges.
  if ((walked == ipconv::WalkResult::kDamaged) != damaged || steps != ranges) {
    std::fprintf(stderr, "walk and read disagree: %llu steps, %llu ranges\n",
                 static_cast<unsigned long long>(steps), static_cast<unsigned long long>(ranges));
    std::abort();
  }
  return 0;
}
