// The real binary, run in a temporary folder with standard input at its end.
#include <filesystem>
#include <fstream>

#include "17monipdb/17monipdb_reader.h"
#include "base/bytes.h"
#include "ipconv/messages.h"
#include "qqwry/qqwry_reader.h"
#include "sample_database.h"
#include "test_support.h"
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace ipconv {
namespace {

namespace fs = std::filesystem;
using test::expected_output;
using test::hex;
using test::run_ipconv;
using test::TempDir;

const std::string kSuccess = std::string(kMessageConverting) + kMessageDone;
const std::string kWriteFailed = std::string(kMessageConverting) + kMessageWriteFailed;

// The reason the system gives on POSIX systems; Windows words its own.
const char* posix_only(const char* reason) {
#if defined(_WIN32)
  (void)reason;
  return "";
#else
  return reason;
#endif
}

TEST(EndToEnd, MissingOrUnusableSourceFailsWithAReason) {
  struct Case {
    const char* note;
    std::vector<std::uint8_t> image;
    bool present;
    std::string reason;
  } cases[] = {
      {"no source file", {}, false, posix_only("No such file or directory")},
      {"empty source file", {}, true, "damaged 17monipdb.dat file: the file is empty"},
      {"header only", {0, 0, 8, 4}, true, "damaged 17monipdb.dat file: it holds no entries"},
      {"range table cut off",
       {0, 0, 8, 12},
       true,
       "damaged 17monipdb.dat file: its range table runs past the end of the file"},
      // Ranges start where the one before ended: ends that do not go up
      // would give ranges that end before they start.
      {"ranges that run backwards",
       test::SourceImageBuilder{}
           .add(0x0A000000, "A\ta\t\t")
           .add(0x05000000, "B\tb\t\t")
           .add(UINT32_MAX, "C\tc\t\t")
           .build(),
       true,
       "damaged 17monipdb.dat file: its ranges run backwards: entry 1 ends at 5.0.0.0, entry 0 "
       "at 10.0.0.0"},
      {"two entries with the same end",
       test::SourceImageBuilder{}.add(7, "A\t\t\t").add(7, "B\t\t\t").add(UINT32_MAX, "C").build(),
       true,
       "damaged 17monipdb.dat file: its ranges run backwards: entry 1 ends at 0.0.0.7, entry 0 "
       "at 0.0.0.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    TempDir dir;
    if (c.present) dir.write("17monipdb.dat", c.image);
    const auto run = run_ipconv(dir.path);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, expected_output(kMessageOpenFailed));
    EXPECT_EQ(run.error.rfind("17monipdb.dat: " + c.reason, 0), 0u) << run.error;
    EXPECT_FALSE(fs::exists(dir.path / "qqwry.dat"));
  }
  TempDir dir;
  fs::create_directory(dir.path / "17monipdb.dat");
  const auto run = run_ipconv(dir.path);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, expected_output(kMessageOpenFailed));
  EXPECT_EQ(run.error.rfind("17monipdb.dat: ", 0), 0u) << run.error;
}

#if !defined(_WIN32)
// A FIFO would block a reader until some writer came; it is refused at once.
TEST(EndToEnd, RefusesASourceThatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.path / "17monipdb.dat").c_str(), 0600), 0);
  const auto run = run_ipconv(dir.path);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, expected_output(kMessageOpenFailed));
  EXPECT_EQ(run.error, "17monipdb.dat: not a regular file\n");
}
#endif

TEST(EndToEnd, HelpAndVersionTouchNothing) {
  TempDir dir;
  dir.write("17monipdb.dat", test::worked_example_image());
  for (const char* flag : {"--help", "-h"}) {
    const auto help = test::run_program(dir.path, IPCONV_BINARY, {flag});
    EXPECT_EQ(help.exit_status, 0);
    for (const char* word :
         {"usage: ipconv", "Reads:", "Writes:", "Prints:", "Exit status", "man ipconv"}) {
      EXPECT_NE(help.output.find(word), std::string::npos) << flag << " " << word;
    }
  }
  const auto version = test::run_program(dir.path, IPCONV_BINARY, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.output, test::console_text("ipconv " IPCONV_TEST_VERSION "\n"));
  EXPECT_FALSE(fs::exists(dir.path / "qqwry.dat"));

  // Any other argument is ignored, as it always was.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--frob"}, std::vector<std::string>{"--help", "x"}}) {
    SCOPED_TRACE(args[0]);
    fs::remove(dir.path / "qqwry.dat");
    const auto run = test::run_program(dir.path, IPCONV_BINARY, args);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, expected_output(kSuccess));
    EXPECT_TRUE(fs::exists(dir.path / "qqwry.dat"));
  }
}

TEST(EndToEnd, ConvertsTheOneEntryExample) {
  TempDir dir;
  dir.write("17monipdb.dat", test::worked_example_image());
  const auto run = run_ipconv(dir.path);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, expected_output(kSuccess));
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(hex(dir.read("qqwry.dat")),
            "12 00 00 00 12 00 00 00 FF FF FF FF 43 4E 00 42 4A 00 00 00 00 00 08 00 00");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
#if !defined(_WIN32)
  struct stat st;
  ASSERT_EQ(stat((dir.path / "qqwry.dat").c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);  // not the temporary file's 0600
#endif
}

// A file that may not be replaced stays as it was, and the run says so. A
// read-only file is kept for every user, root included.
TEST(EndToEnd, KeepsATargetThatCannotBeReplaced) {
  const std::vector<std::uint8_t> old(1000, 0xEE);
  TempDir dir;
  dir.write("17monipdb.dat", test::worked_example_image());
  dir.write("qqwry.dat", old);
  fs::permissions(dir.path / "qqwry.dat",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto run = run_ipconv(dir.path);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, expected_output(kWriteFailed));
  EXPECT_EQ(run.error.rfind(std::string("qqwry.dat: ") + posix_only("Permission denied"), 0), 0u)
      << run.error;
  EXPECT_EQ(dir.read("qqwry.dat"), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
  fs::permissions(dir.path / "qqwry.dat", fs::perms::owner_write, fs::perm_options::add);

  fs::remove(dir.path / "qqwry.dat");
  fs::create_directory(dir.path / "qqwry.dat");
  run = run_ipconv(dir.path);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, expected_output(kWriteFailed));
  EXPECT_EQ(run.error.rfind("qqwry.dat: ", 0), 0u) << run.error;
  EXPECT_TRUE(fs::is_directory(dir.path / "qqwry.dat"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

#if !defined(_WIN32)
TEST(EndToEnd, ReplacesAnExistingFileKeepingItsMode) {
  TempDir dir;
  dir.write("17monipdb.dat", test::worked_example_image());
  dir.write("qqwry.dat", std::vector<std::uint8_t>(1000, 0xEE));
  chmod((dir.path / "qqwry.dat").c_str(), 0640);
  EXPECT_EQ(run_ipconv(dir.path).output, expected_output(kSuccess));
  EXPECT_EQ(dir.read("qqwry.dat").size(), 25u);
  struct stat st;
  ASSERT_EQ(stat((dir.path / "qqwry.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(EndToEnd, WritesThroughASymbolicLink) {
  TempDir dir;
  dir.write("17monipdb.dat", test::worked_example_image());
  fs::create_directory(dir.path / "data");
  for (bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
    fs::remove(dir.path / "qqwry.dat");
    fs::create_symlink("data/real.dat", dir.path / "qqwry.dat");
    EXPECT_EQ(run_ipconv(dir.path).output, expected_output(kSuccess));
    EXPECT_TRUE(fs::is_symlink(dir.path / "qqwry.dat"));
    EXPECT_EQ(dir.read("data/real.dat").size(), 25u);
  }
}

// Every failure leaves what was there byte for byte, and says so. File-size
// limits are a POSIX facility; Windows has its own seam test for the writes.
TEST(EndToEnd, FailedWritesLeaveTheOldFile) {
  const auto source = make_sample_database(3000, 5);
  std::uint32_t first_index;
  {
    TempDir dir;
    dir.write("17monipdb.dat", source);
    ASSERT_EQ(run_ipconv(dir.path).output, expected_output(kSuccess));
    first_index = load_le32(dir.read("qqwry.dat").data());
  }
  const std::vector<std::uint8_t> old(5000, 0x5A);
  // A limit inside each of the four writes: header words, records, index.
  for (std::uint64_t limit :
       {std::uint64_t{1}, std::uint64_t{6}, std::uint64_t{100}, std::uint64_t{first_index} + 3}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    TempDir dir;
    dir.write("17monipdb.dat", source);
    dir.write("qqwry.dat", old);
    const auto run = run_ipconv(dir.path, limit);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, expected_output(kWriteFailed));
    EXPECT_EQ(run.error, "qqwry.dat: File too large\n");
    EXPECT_EQ(dir.read("qqwry.dat"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
  }
}
#endif

TEST(EndToEnd, RefusesOutputPastTheFormatsLimit) {
  test::SourceImageBuilder builder;
  // Distinct long texts: about 250 bytes of output per entry, over 16 MiB.
  const std::uint32_t entries = 70000;
  for (std::uint32_t i = 0; i < entries; ++i) {
    builder.add(
        i + 1 == entries ? 0xFFFFFFFF : i * 16 + 15,
        test::random_letters(120, i) + "\t" + test::random_letters(120, i + entries) + "\t\t");
  }
  TempDir dir;
  dir.write("17monipdb.dat", builder.build());
  const auto run = run_ipconv(dir.path);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, expected_output(std::string(kMessageConverting) + kMessageTooLarge));
  EXPECT_FALSE(fs::exists(dir.path / "qqwry.dat"));
}

// Every truncation of a valid source file is refused, or converted into a
// file that reads back; none crashes. Over a thousand runs: on POSIX only,
// where a run costs little; the reader is the same code on Windows.
#if !defined(_WIN32)
TEST(EndToEnd, EveryTruncationIsRefusedOrConverted) {
  const auto image = test::SourceImageBuilder{}
                         .add(0x7FFFFFFF, "中国\t北京\t\t")
                         .add(0xFFFFFFFF, "X\t20261201\t\t")
                         .build();
  TempDir root;
  std::vector<fs::path> dirs;
  for (std::size_t cut = 0; cut <= image.size(); ++cut) {
    dirs.push_back(root.path / std::to_string(cut));
    fs::create_directory(dirs.back());
    std::ofstream(dirs.back() / "17monipdb.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(cut));
  }
  const auto runs = test::run_ipconv_in_each(dirs);
  for (std::size_t cut = 0; cut <= image.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const bool converted = fs::exists(dirs[cut] / "qqwry.dat");
    ASSERT_EQ(runs[cut].exit_status, converted ? 0 : 1);
    EXPECT_EQ(runs[cut].output, expected_output(converted ? kSuccess : kMessageOpenFailed));
    if (converted) {
      std::ifstream in(dirs[cut] / "qqwry.dat", std::ios::binary);
      const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
      std::vector<QqwryRange> ranges;
      QqwryStats stats;
      std::string error;
      EXPECT_TRUE(qqwry_read(file.data(), file.size(), &ranges, &stats, &error)) << error;
    }
  }
  EXPECT_TRUE(fs::exists(dirs.back() / "qqwry.dat"));  // the whole file converts
}
#endif

TEST(EndToEnd, GeneratedDatabaseReadsBack) {
  const auto image = make_sample_database(5000, 11);
  TempDir dir;
  dir.write("17monipdb.dat", image);
  EXPECT_EQ(run_ipconv(dir.path).output, expected_output(kSuccess));
  const auto file = dir.read("qqwry.dat");
  std::vector<QqwryRange> ranges;
  QqwryStats stats;
  std::string error;
  ASSERT_TRUE(qqwry_read(file.data(), file.size(), &ranges, &stats, &error)) << error;

  // Every source record lies in an output range with its location.
  test::OpenedSource opened(image);
  ASSERT_TRUE(opened.opened);
  IpDatabase* source = opened.db.get();
  std::size_t range = 0;
  IpRecord r{};
  for (std::uint32_t i = 0; source_get(source, &r, i); ++i) {
    while (range < ranges.size() && ranges[range].end < r.start) ++range;
    ASSERT_LT(range, ranges.size());
    ASSERT_LE(ranges[range].start, r.start);
    ASSERT_GE(ranges[range].end, r.end);
    ASSERT_EQ(ranges[range].country, r.country);
    ASSERT_EQ(ranges[range].area, r.area);
  }
}

}  // namespace
}  // namespace ipconv
