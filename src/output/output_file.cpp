// Replacing a file through a temporary file and a rename.
#include "output/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace ipconv {

const OutputFileOps output_file_system_ops = {
    .write = ::write,
    .fsync = ::fsync,
    .rename = ::rename,
};
const OutputFileOps* output_file_ops = &output_file_system_ops;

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
    const ssize_t n = output_file_ops->write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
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

bool output_file_replace(const char* path, const OutputPart* parts, std::size_t count) {
  std::string target;
  if (!resolve_links(path, &target)) return false;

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
  ok = ok && output_file_ops->fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && output_file_ops->rename(temporary.c_str(), target.c_str()) == 0;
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
