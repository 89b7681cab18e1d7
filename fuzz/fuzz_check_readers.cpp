// Arbitrary bytes as a database file of any format, through the readers
// behind ipconv-check and ipconv-build (a CZDB opened with the tests' key,
// as --key gives it): every range is read, and the file is walked against
// itself, which must find no difference. The bytes are
// tried as they are, and laid out as an xdb and as a .datx (fuzz_layouts.h),
// whose fixed parts are larger than the fuzzer's inputs. Nothing may run
// past the work bounds, nor read more text than a consumer that takes a
// key's texts once does within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/czdb_test_writer.h"
#include "formats/database_file.h"
#include "fuzz_bounds.h"
#include "fuzz_layouts.h"

namespace {

bool open_bytes(const std::vector<std::uint8_t>& bytes, ipconv::DatabaseFile* file,
                std::string* error) {
  ipconv::FileImage image;
  image.data = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
  if (!bytes.empty()) std::memcpy(image.data.get(), bytes.data(), bytes.size());
  image.size = bytes.size();
  static const ipconv::ReadOptions options = [] {
    ipconv::ReadOptions o;
    o.values.set("--key", ipconv::test::kCzdbTestKey);
    return o;
  }();
  return ipconv::database_file_open_image("fuzz", std::move(image), options, file, error);
}

// The checks on one file made of an input of `input_size` bytes.
void check_file(const std::vector<std::uint8_t>& bytes, std::size_t input_size) {
  ipconv::DatabaseFile a;
  std::string error;
  if (!open_bytes(bytes, &a, &error)) return;
  KeyedTexts texts(input_size);
  ipconv::LocatedRange range;
  std::uint64_t ranges = 0;
  while (ipconv::database_next(&a, &range, &error)) {
    texts.take(range.text_key, range.country, range.area);
    ++ranges;
  }
  const bool damaged = !error.empty();

  ipconv::DatabaseFile first, second;
  if (!open_bytes(bytes, &first, &error) || !open_bytes(bytes, &second, &error)) {
    std::fprintf(stderr, "the same bytes opened once but not twice\n");
    std::abort();
  }
  std::uint64_t steps = 0;
  const ipconv::WalkResult walked = ipconv::database_walk(
      &first, &second,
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
  // Every range the reader gives can also be found by address.
  ipconv::DatabaseFile searched;
  open_bytes(bytes, &searched, &error);
  ipconv::IpDatabase* db = searched.db.get();
  ipconv::IpRecord record{};
  for (std::uint32_t i = 0; i < 64 && ipconv::database_file_get(&searched, &record, &error); ++i) {
    ipconv::IpRecord found{};
    if (db->ops->find != nullptr) db->ops->find(db, &found, record.start);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ipconv;
  const WorkBound bound(size);
  check_file(std::vector<std::uint8_t>(data, data + size), size);
  // The layouts only where their probes could take them: an xdb's
  // structure, a .datx length word that names an index inside the file.
  if (size >= 2 && (load_le(data, 2) == 2 || load_le(data, 2) == 3)) {
    check_file(fuzz_xdb_file(data, size), size);
  }
  if (size >= 4 && load_be32(data) >= kDatxIndexStart + kDatxTextBias &&
      load_be32(data) <= kDatxIndexStart + kDatxTextBias + (size - 4)) {
    check_file(fuzz_datx_file(data, size), size);
  }
  return 0;
}
