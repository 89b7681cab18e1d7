// Test fixtures.
#include "test_support.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <random>

#include "base/bytes.h"
#include "database/source_reader.h"
#include <sys/resource.h>
#include <sys/wait.h>

namespace ipconv::test {

std::vector<std::uint8_t> SourceImageBuilder::build() const {
  const auto count = static_cast<std::uint32_t>(entries.size());
  std::vector<std::uint8_t> image(kSourceTableOffset + count * kSourceEntrySize);
  store_be32(image.data(), kSourceHeaderBase + count * kSourceEntrySize + header_extra);
  std::uint32_t position = 0;
  for (std::uint32_t k = 0; k < 256; ++k) {
    while (position < count && entries[position].end < (k << 24)) ++position;
    store_le32(image.data() + kSourceHeaderSize + 4 * k, position);
  }
  std::string texts;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* entry = image.data() + kSourceTableOffset + i * kSourceEntrySize;
    store_be32(entry, entries[i].end);
    store_le24(entry + 4, static_cast<std::uint32_t>(texts.size()));
    entry[7] = static_cast<std::uint8_t>(entries[i].text.size());
    texts += entries[i].text;
  }
  image.insert(image.end(), texts.begin(), texts.end());
  return image;
}

std::vector<std::uint8_t> worked_example_image() {
  return SourceImageBuilder{}.add(0xFFFFFFFF, "CN\tBJ\tBJ\t").build();
}

OpenedSource::OpenedSource(std::vector<std::uint8_t> bytes) : image(std::move(bytes)) {
  db = ip_database_new(image.empty() ? nullptr : image.data(),
                       static_cast<std::uint32_t>(image.size()), &source_ops);
  opened = source_open(db.get());
}

namespace {

bool fake_get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
  auto* fake = static_cast<FakeDatabase*>(db->priv);
  if (fake->throw_bad_alloc) throw std::bad_alloc();
  if (position >= fake->records.size() || position >= fake->fail_at) return false;
  const FakeRecord& r = fake->records[position];
  record->start = r.start;
  record->end = r.end;
  if (fake->reuse_buffers) {
    fake->country_buffer = r.country;
    fake->area_buffer = r.area;
    record->country = fake->country_buffer.c_str();
    record->area = fake->area_buffer.c_str();
  } else {
    record->country = r.country.c_str();
    record->area = r.area.c_str();
  }
  return true;
}

constexpr IpDatabaseOps kFakeOps = {
    .open = nullptr, .get = fake_get, .find = nullptr, .close = nullptr};
constexpr IpDatabaseOps kNoGetOps = {
    .open = nullptr, .get = nullptr, .find = nullptr, .close = nullptr};

}  // namespace

void PrintTo(const FakeRecord& record, std::ostream* out) {
  *out << "{" << record.start << "-" << record.end << " \"" << record.country << "\" \""
       << record.area << "\"}";
}

std::vector<FakeRecord> records_of(IpDatabase* db) {
  std::vector<FakeRecord> out;
  IpRecord r{};
  for (std::uint32_t i = 0; ip_database_get(db, &r, i); ++i)
    out.push_back({r.start, r.end, r.country, r.area});
  return out;
}

FakeDatabase::FakeDatabase(std::vector<FakeRecord> list, bool with_get) : records(std::move(list)) {
  country_buffer.reserve(256);
  area_buffer.reserve(256);
  db.count = static_cast<std::uint32_t>(records.size());
  db.ops = with_get ? &kFakeOps : &kNoGetOps;
  db.priv = this;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ipconv-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

void TempDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  std::ofstream out(path / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> TempDir::read(const std::string& name) const {
  std::ifstream in(path / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

struct ChildSetup {
  int stdout_fd = -1;                 // used as standard output when not -1
  const char* stdout_file = nullptr;  // created in the folder otherwise
  std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE with SIGXFSZ ignored, 0 for none
  bool leak_check = true;
};

// Starts `argv[0]` in `dir` with standard input at end of file.
pid_t start_child(const std::filesystem::path& dir, const std::vector<char*>& argv,
                  const ChildSetup& setup) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0 || std::freopen("/dev/null", "rb", stdin) == nullptr) _exit(126);
  if (setup.stdout_fd != -1) {
    dup2(setup.stdout_fd, STDOUT_FILENO);
    close(setup.stdout_fd);
  } else if (std::freopen(setup.stdout_file, "wb", stdout) == nullptr) {
    _exit(126);
  }
  if (setup.file_size_limit != 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{setup.file_size_limit, setup.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (!setup.leak_check) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  execv(argv[0], argv.data());
  _exit(127);
}

int wait_child(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<char*> argv_of(const char* program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

RunResult run_ipconv(const std::filesystem::path& dir, std::uint64_t file_size_limit) {
  return run_program(dir, IPCONV_BINARY, {}, file_size_limit);
}

RunResult run_program(const std::filesystem::path& dir, const char* program,
                      const std::vector<std::string>& args, std::uint64_t file_size_limit) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  ChildSetup setup;
  setup.stdout_fd = pipe_fds[1];
  setup.file_size_limit = file_size_limit;
  const pid_t pid = start_child(dir, argv_of(program, args), setup);
  close(pipe_fds[1]);
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  result.exit_status = wait_child(pid);
  return result;
}

std::vector<RunResult> run_ipconv_in_each(const std::vector<std::filesystem::path>& dirs) {
  constexpr std::size_t kAtOnce = 8;
  ChildSetup setup;
  setup.stdout_file = "console.out";
  // Leak checking at exit costs more than the run itself; the other
  // end-to-end tests keep it on for the same code paths.
  setup.leak_check = false;
  const std::vector<char*> argv = argv_of(IPCONV_BINARY, {});
  std::vector<RunResult> results(dirs.size());
  for (std::size_t first = 0; first < dirs.size(); first += kAtOnce) {
    const std::size_t last = std::min(first + kAtOnce, dirs.size());
    std::vector<pid_t> pids;
    for (std::size_t i = first; i < last; ++i) pids.push_back(start_child(dirs[i], argv, setup));
    for (std::size_t i = first; i < last; ++i) {
      results[i].exit_status = wait_child(pids[i - first]);
      std::ifstream in(dirs[i] / "console.out", std::ios::binary);
      results[i].output.assign(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
    }
  }
  return results;
}

std::string expected_output(const std::string& messages) {
  return "ipconv " IPCONV_TEST_VERSION "  " IPCONV_TEST_HOMEPAGE "\n\n" + messages;
}

std::string random_letters(std::size_t length, std::uint32_t seed) {
  std::minstd_rand random(seed + 1);
  std::string out(length, 'a');
  for (char& c : out) c = static_cast<char>('a' + random() % 26);
  return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace ipconv::test
