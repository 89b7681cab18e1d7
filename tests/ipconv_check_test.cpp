// ipconv-check, run as a user would after a conversion.
#include <filesystem>

#include "base/bytes.h"
#include "sample_database.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::run_program;
using test::TempDir;

struct Converted {
  TempDir dir;
  Converted() {
    dir.write("17monipdb.dat", make_sample_database(1000, 21));
    EXPECT_EQ(test::run_ipconv(dir.path).exit_status, 0);
  }
};

TEST(IpconvCheck, VerifyAcceptsAConversion) {
  Converted c;
  const auto run = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("OK:"), std::string::npos);
  EXPECT_NE(run.output.find("source entries          1000"), std::string::npos) << run.output;
}

TEST(IpconvCheck, VerifyNamesTheFirstFailingAddress) {
  Converted c;
  auto file = c.dir.read("qqwry.dat");
  // The first record's country is inline right behind its end: change a byte
  // of it, and every range whose location leads there goes wrong.
  const std::uint32_t first_record = load_le24(file.data() + load_le32(file.data()) + 4);
  file[first_record + 4] ^= 0x01;
  c.dir.write("qqwry.dat", file);
  const auto run = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"});
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_NE(run.output.find(test::console_text("FAIL: 0.0.0.0\n")), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("  source: "), std::string::npos);
}

TEST(IpconvCheck, UnusableFilesExitWithTwo) {
  Converted c;
  std::filesystem::remove(c.dir.path / "qqwry.dat");
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"}).exit_status, 2);
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"lookup", "1.2.3.4"}).exit_status, 2);
  c.dir.write("qqwry.dat", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"}).exit_status, 2);
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"bogus"}).exit_status, 2);
}

// A text that begins with 0x01 or 0x02 is written inline and then reads as a
// redirect: the verifier says so instead of calling the file damaged.
TEST(IpconvCheck, VerifyNamesTextsUnreadableByDesign) {
  TempDir dir;
  dir.write("17monipdb.dat", test::SourceImageBuilder{}
                                 .add(0x0FFFFFFF, "A\tB\t\t")
                                 .add(0x1FFFFFFF, "\x01Z\tC\t\t")
                                 .add(0xFFFFFFFF, "A\tB\t\t")
                                 .build());
  ASSERT_EQ(test::run_ipconv(dir.path).exit_status, 0);
  const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {"verify"});
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_NE(run.output.find("unreadable by design"), std::string::npos) << run.output;
}

TEST(IpconvCheck, LookupShowsBothFilesAsUtf8) {
  TempDir dir;
  dir.write("17monipdb.dat", test::SourceImageBuilder{}
                                 .add(0x0100FFFF, "中国\t北京\t北京\t电信")
                                 .add(0xFFFFFFFF, "日本\t日本\t\t")
                                 .build());
  ASSERT_EQ(test::run_ipconv(dir.path).exit_status, 0);
  const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {"lookup", "1.0.1.2", "300.1.1.1"});
  EXPECT_EQ(run.exit_status, 2);  // the second address is not one
  EXPECT_EQ(run.output,
            test::console_text("1.0.1.2\n"
                               "  qqwry.dat      0.0.0.0-1.0.255.255  中国 北京电信\n"
                               "  17monipdb.dat  0.0.0.0-1.0.255.255  中国 北京电信\n"));
}

}  // namespace
}  // namespace ipconv
