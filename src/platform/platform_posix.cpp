// The platform layer on POSIX systems: replacing a file through a temporary
// file and rename(2), the SIGXFSZ guard, and the large-page hint (madvise on
// Linux).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "platform/platform.h"
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ipconv {
namespace {

std::ptrdiff_t system_write(FileHandle file, const std::uint8_t* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::write(static_cast<int>(file), data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}
bool system_flush(FileHandle file) { return ::fsync(static_cast<int>(file)) == 0; }
bool system_move(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

const OutputFileOps output_file_system_ops = {
    .write = system_write,
    .flush = system_flush,
    .move = system_move,
};
const OutputFileOps* output_file_ops = &output_file_system_ops;

void platform_process_setup() { std::signal(SIGXFSZ, SIG_IGN); }

void platform_binary_stdout() {}

void advise_large_pages(void* block, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
  // Only whole large pages inside the block can be advised.
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
  if (block == nullptr || last <= first) return;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

namespace {

constexpr int kMaxSymlinkDepth = 40;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `path` to the name of the file they end at,
// which need not exist. False on a loop or an unreadable link.
bool resolve_links(std::string path, std::string* target) {
  for (int depth = 0; depth < kMaxSymlinkDepth; ++depth) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t n = readlink(path.c_str(), link.data(), link.size() - 1);
    if (n < 0) return false;
    std::string next(link.data(), static_cast<std::size_t>(n));
    if (next.empty() || next[0] != '/') next = directory_of(path) + "/" + next;
    path = next;
  }
  return false;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const std::ptrdiff_t n = output_file_ops->write(fd, data, size);
    if (n <= 0) return false;  // a write that takes nothing would never end
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool output_file_replace(const std::filesystem::path& path, const OutputPart* parts,
                         std::size_t count) {
  std::string target;
  if (!resolve_links(path.string(), &target)) return false;

  mode_t mode;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || access(target.c_str(), W_OK) != 0) return false;
    mode = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode = new_file_mode();
  } else {
    return false;
  }

  const std::string directory = directory_of(target);
  std::string temporary = directory + "/." + base_name_of(target) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;

  bool ok = true;
  for (std::size_t i = 0; ok && i < count; ++i) ok = write_all(fd, parts[i].data, parts[i].size);
  ok = ok && fchmod(fd, mode) == 0;
  ok = ok && output_file_ops->flush(fd);
  ok = (close(fd) == 0) && ok;
  ok = ok && output_file_ops->move(temporary, target);
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable; the new file is in place either way.
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return true;
}

}  // namespace ipconv
