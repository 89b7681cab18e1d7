// Replacing a file: every failure leaves the old file and no temporary file.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/platform.h"
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

namespace fs = std::filesystem;

// Fails the n-th write (counting from 1), or never when 0.
int fail_write_number = 0;
int writes_seen = 0;

std::ptrdiff_t failing_write(FileHandle file, const std::uint8_t* data, std::size_t size) {
  if (++writes_seen == fail_write_number) return -1;
  return output_file_system_ops.write(file, data, size);
}
std::ptrdiff_t short_write(FileHandle file, const std::uint8_t* data, std::size_t size) {
  // Half of what was asked, then a full disk.
  if (++writes_seen == fail_write_number) return output_file_system_ops.write(file, data, size / 2);
  if (writes_seen > fail_write_number) return -1;
  return output_file_system_ops.write(file, data, size);
}
bool failing_flush(FileHandle) { return false; }
bool failing_move(const fs::path&, const fs::path&) { return false; }

struct Fault {
  const char* note;
  OutputFileOps ops;
  int write_number;
};

TEST(OutputFile, EveryFailureKeepsTheOldFile) {
  const OutputFileOps& sys = output_file_system_ops;
  const Fault faults[] = {
      {"first header word", {failing_write, sys.flush, sys.move, sys.write_at}, 1},
      {"second header word", {failing_write, sys.flush, sys.move, sys.write_at}, 2},
      {"record area", {failing_write, sys.flush, sys.move, sys.write_at}, 3},
      {"index area", {failing_write, sys.flush, sys.move, sys.write_at}, 4},
      {"short record write, then a full disk", {short_write, sys.flush, sys.move, sys.write_at}, 3},
      {"flush", {sys.write, failing_flush, sys.move, sys.write_at}, 0},
      {"move over the target", {sys.write, sys.flush, failing_move, sys.write_at}, 0},
  };
  const std::uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const OutputPart parts[] = {{bytes, 4}, {bytes + 4, 4}, {bytes + 8, 5}, {bytes + 13, 3}};
  const std::vector<std::uint8_t> old(100, 0x77);
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.note);
    test::TempDir dir;
    dir.write("out.dat", old);
    fail_write_number = fault.write_number;
    writes_seen = 0;
    output_file_ops = &fault.ops;
    std::string error;
    const bool ok = output_file_replace(dir.path / "out.dat", parts, 4, &error);
    output_file_ops = &output_file_system_ops;
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(dir.read("out.dat"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  }
}

TEST(OutputFile, WritesAllPartsInOrder) {
  test::TempDir dir;
  const std::uint8_t a[] = {1, 2};
  const std::uint8_t b[] = {3};
  const OutputPart parts[] = {{a, 2}, {b, 1}, {a, 0}};
  std::string error;
  ASSERT_TRUE(output_file_replace(dir.path / "out.dat", parts, 3, &error)) << error;
  EXPECT_EQ(dir.read("out.dat"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// Whole pages from a page-aligned buffer at a page boundary may go around
// the system's cache: what comes after them, and what is written over them,
// must still land where it belongs.
TEST(OutputFile, PagesWrittenAroundTheCacheMixWithOtherWrites) {
  constexpr std::size_t kBig = std::size_t{2} << 20;
  alignas(4096) static std::uint8_t pages[kBig];
  for (std::size_t i = 0; i < kBig; ++i) pages[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  const std::uint8_t small[] = {0xA1, 0xA2, 0xA3};
  std::vector<std::uint8_t> expected(pages, pages + kBig);
  expected.insert(expected.end(), small, small + 3);
  expected.insert(expected.end(), pages, pages + kBig);  // no longer at a page boundary
  std::copy(small, small + 3, expected.begin() + 4095);  // across the first page's end

  test::TempDir dir;
  ReplacementFile file;
  std::string error;
  ASSERT_TRUE(replacement_begin(dir.path / "out.dat", &file, &error)) << error;
  EXPECT_TRUE(replacement_write(&file, pages, kBig, &error)) << error;
  EXPECT_TRUE(replacement_write(&file, small, 3, &error)) << error;
  EXPECT_TRUE(replacement_write(&file, pages, kBig, &error)) << error;
  EXPECT_TRUE(replacement_write_at(&file, 4095, small, 3, &error)) << error;
  ASSERT_TRUE(replacement_commit(&file, &error)) << error;
  EXPECT_TRUE(dir.read("out.dat") == expected);
}

#if defined(_WIN32)
// Another program holds the target open and shares it with nobody: the move
// fails, and neither the old file nor a temporary file is disturbed.
TEST(OutputFile, KeepsATargetHeldOpenWithoutSharing) {
  test::TempDir dir;
  const std::vector<std::uint8_t> old(100, 0x77);
  dir.write("out.dat", old);
  const HANDLE held = CreateFileW((dir.path / "out.dat").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::uint8_t bytes[] = {1, 2, 3};
  const OutputPart parts[] = {{bytes, 3}};
  std::string error;
  EXPECT_FALSE(output_file_replace(dir.path / "out.dat", parts, 1, &error));
  CloseHandle(held);
  EXPECT_EQ(dir.read("out.dat"), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}
#endif

}  // namespace
}  // namespace ipconv
