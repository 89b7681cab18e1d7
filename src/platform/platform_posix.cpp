// The platform layer on POSIX systems: opening regular files, replacing a
// file through a temporary file and rename(2), terminals and their locale,
// the SIGXFSZ guard, the large-page hint (madvise on Linux), and replacing a
// folder through a new one and a swap (renameat2 on Linux).
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include <sys/mman.h>
#include <sys/stat.h>

namespace ipconv {
namespace {

// Blocks from 2 MiB on lie at the start of 4 GiB of address space of their
// own (a buffer's limit), reserved without memory, 2 MiB-aligned, and grow
// there in place. Where that much address space cannot be had (a limit on
// it, say), a block stays with malloc.
constexpr std::size_t kLargeStorage = std::size_t{1} << 21;
constexpr std::size_t kStorageSpace = std::size_t{1} << 32;

std::size_t whole_large_pages(std::size_t bytes) {
  return (bytes + kLargeStorage - 1) & ~(kLargeStorage - 1);
}

// The blocks that lie in reserved space: a few at a time.
std::mutex reserved_lock;
std::vector<void*> reserved_blocks;

bool is_reserved(void* block) {
  const std::lock_guard<std::mutex> hold(reserved_lock);
  return std::find(reserved_blocks.begin(), reserved_blocks.end(), block) != reserved_blocks.end();
}

void* reserve_storage_space() {
  void* space = mmap(nullptr, kStorageSpace + kLargeStorage, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) return nullptr;
  // Keep the aligned part; give back what lies before and after it.
  const auto begin = reinterpret_cast<std::uintptr_t>(space);
  const std::uintptr_t aligned = (begin + kLargeStorage - 1) & ~(kLargeStorage - 1);
  if (aligned != begin) munmap(space, aligned - begin);
  const std::uintptr_t after = aligned + kStorageSpace;
  munmap(reinterpret_cast<void*>(after), begin + kStorageSpace + kLargeStorage - after);
  void* block = reinterpret_cast<void*>(aligned);
  try {
    const std::lock_guard<std::mutex> hold(reserved_lock);
    reserved_blocks.push_back(block);
  } catch (...) {
    munmap(block, kStorageSpace);
    return nullptr;
  }
  return block;
}

void unreserve(void* block) {
  {
    const std::lock_guard<std::mutex> hold(reserved_lock);
    reserved_blocks.erase(std::find(reserved_blocks.begin(), reserved_blocks.end(), block));
  }
  munmap(block, kStorageSpace);
}

void* grow_with_malloc(void* block, std::size_t capacity) {
  void* grown = std::realloc(block, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

}  // namespace

void* grow_storage(void* block, std::size_t used, std::size_t old_capacity, std::size_t capacity) {
  const bool reserved = block != nullptr && old_capacity >= kLargeStorage && is_reserved(block);
  if (!reserved && capacity < kLargeStorage) return grow_with_malloc(block, capacity);
  if (capacity > kStorageSpace) {
    if (reserved) throw std::bad_alloc();  // past the reserved space
    return grow_with_malloc(block, capacity);
  }
  void* space = block;
  if (!reserved) {
    space = reserve_storage_space();
    if (space == nullptr) return grow_with_malloc(block, capacity);
  }
  const std::size_t usable = whole_large_pages(reserved ? old_capacity : 0);
  const std::size_t wanted = whole_large_pages(capacity);
  if (wanted > usable) {
    auto* more = static_cast<char*>(space) + usable;
    if (mprotect(more, wanted - usable, PROT_READ | PROT_WRITE) != 0) {
      if (!reserved) unreserve(space);
      throw std::bad_alloc();
    }
  }
  if (!reserved) {
    if (used != 0) std::memcpy(space, block, used);
    std::free(block);
  }
  return space;
}

void release_storage(void* block, std::size_t capacity) {
  if (block != nullptr && capacity >= kLargeStorage && is_reserved(block)) {
    unreserve(block);
  } else {
    std::free(block);
  }
}

namespace {

ssize_t write_retrying(int fd, const std::uint8_t* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

std::ptrdiff_t system_write(FileHandle file, const std::uint8_t* data, std::size_t size) {
  const int fd = static_cast<int>(file);
#ifdef O_DIRECT
  // A large write of whole pages from a page-aligned buffer, at a page
  // boundary of the file, goes around the page cache: no copy into it, and
  // the disk writes while the caller goes on rather than at the flush.
  // Where the file system refuses that, the write is an ordinary one.
  constexpr std::size_t kPage = kUncachedWritePage;
  constexpr std::size_t kDirectAtLeast = std::size_t{1} << 20;
  if (size >= kDirectAtLeast && size % kPage == 0 &&
      reinterpret_cast<std::uintptr_t>(data) % kPage == 0) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const int flags = ::fcntl(fd, F_GETFL);
    if (at >= 0 && at % static_cast<off_t>(kPage) == 0 && flags >= 0 &&
        ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
      const ssize_t n = write_retrying(fd, data, size);
      const int write_errno = errno;
      ::fcntl(fd, F_SETFL, flags);
      if (n >= 0 || write_errno != EINVAL) {
        errno = write_errno;
        return n;
      }
    }
    errno = 0;
  }
#endif
  return write_retrying(fd, data, size);
}
std::ptrdiff_t system_write_at(FileHandle file, std::uint64_t offset, const std::uint8_t* data,
                               std::size_t size) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EFBIG;
    return -1;
  }
  ssize_t n;
  do {
    n = ::pwrite(static_cast<int>(file), data, size, static_cast<off_t>(offset));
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
    .write_at = system_write_at,
};
const OutputFileOps* output_file_ops = &output_file_system_ops;

void platform_process_setup() { std::signal(SIGXFSZ, SIG_IGN); }

void system_error_clear() { errno = 0; }
bool system_error_is_set() { return errno != 0; }

std::string system_error_text() { return std::strerror(errno); }

InputStream platform_open_file(const std::filesystem::path& path, bool streams_too,
                               std::uint64_t* size, bool* regular, std::string* error) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = system_error_text();
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = system_error_text();
    ::close(fd);
    return nullptr;
  }
  *regular = S_ISREG(st.st_mode);
  const bool stream_kind = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
  if (!*regular && !(streams_too && stream_kind)) {
    *error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  InputStream stream(fdopen(fd, "rb"));
  if (stream == nullptr) {
    *error = system_error_text();
    ::close(fd);
    return nullptr;
  }
  *size = *regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  return stream;
}

std::vector<std::string> platform_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

ConsoleKind platform_console_kind(std::FILE* stream, std::string* codeset) {
  if (!isatty(fileno(stream))) return ConsoleKind::kRedirected;
  // The user's character set, asked of the locale and then put back: the
  // program's own locale stays "C", so nothing else depends on it.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    *codeset = nl_langinfo(CODESET);
  } else {
    *codeset = codeset_of_environment();  // a locale that is not installed
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return ConsoleKind::kTerminal;
}

bool platform_console_write_wide(std::FILE*, const std::u16string&) { return false; }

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
// which need not exist. False, with errno set, on a loop or an unreadable
// link.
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
  errno = ELOOP;
  return false;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool replacement_begin(const std::filesystem::path& path, ReplacementFile* file,
                       std::string* error) {
  file->reset();
  const auto fail = [error](std::string why) {
    *error = std::move(why);
    return false;
  };
  std::string target;
  if (!resolve_links(path.string(), &target)) return fail(system_error_text());

  mode_t mode;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    // Root may write any file; a file without write bits is kept all the same.
    if ((st.st_mode & 0222) == 0) return fail(std::strerror(EACCES));
    if (access(target.c_str(), W_OK) != 0) return fail(system_error_text());
    mode = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode = new_file_mode();
  } else {
    return fail(system_error_text());
  }

  std::string temporary = directory_of(target) + "/." + base_name_of(target) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return fail(system_error_text());
  file->handle = fd;
  file->temporary = temporary;
  file->target = target;
  file->mode = mode;
  file->open = true;
  return true;
}

void replacement_abandon(ReplacementFile* file) {
  if (!file->open) return;
  close(static_cast<int>(file->handle));
  unlink(file->temporary.c_str());
  file->open = false;
}

bool replacement_commit(ReplacementFile* file, std::string* error) {
  const int fd = static_cast<int>(file->handle);
  bool ok = fchmod(fd, static_cast<mode_t>(file->mode)) == 0 && output_file_ops->flush(fd);
  if (!ok) *error = system_error_text();
  file->open = false;
  if (close(fd) != 0 && ok) {
    *error = system_error_text();
    ok = false;
  }
  if (ok && !output_file_ops->move(file->temporary, file->target)) {
    *error = system_error_text();
    ok = false;
  }
  if (!ok) {
    unlink(file->temporary.c_str());
    return false;
  }
  // Make the rename itself durable; the new file is in place either way.
  const int dir_fd = open(directory_of(file->target.string()).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return true;
}

}  // namespace ipconv

namespace ipconv {

namespace {

mode_t new_folder_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0777 & ~mask;
}

// Writes what the file system holds for the folder's files to disk. Linux
// does that for the whole file system in one call, which costs about what
// one file's fsync does; elsewhere each file was flushed as it was written.
bool flush_folder_files(const std::string& folder) {
#ifdef __linux__
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = syncfs(fd) == 0 && fsync(fd) == 0;
  close(fd);
  return ok;
#else
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
#endif
}

void flush_directory_of(const std::string& path) {
  const int dir_fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
}

// Puts `from` in place of the folder `to`; `*aside` is then the old
// folder's name, to remove.
bool swap_folders(const std::string& from, const std::string& to, std::string* aside) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    *aside = from;
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  // Moved aside under a name of its own, then the new one moved in.
  std::string old_name = directory_of(to) + "/." + base_name_of(to) + ".old.XXXXXX";
  if (mkdtemp(old_name.data()) == nullptr) return false;
  if (::rename(to.c_str(), old_name.c_str()) != 0) {
    const int saved = errno;
    rmdir(old_name.c_str());
    errno = saved;
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int saved = errno;
    ::rename(old_name.c_str(), to.c_str());
    errno = saved;
    return false;
  }
  *aside = old_name;
  return true;
}

}  // namespace

bool folder_replacement_begin(const std::filesystem::path& path, ReplacementFolder* folder,
                              std::string* error) {
  folder->reset();
  const auto fail = [error](std::string why) {
    *error = std::move(why);
    return false;
  };
  std::string target;
  if (!resolve_links(path.string(), &target)) return fail(system_error_text());
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  mode_t mode;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return fail(std::strerror(ENOTDIR));
    mode = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode = new_folder_mode();
  } else {
    return fail(system_error_text());
  }
  std::string temporary = directory_of(target) + "/." + base_name_of(target) + ".XXXXXX";
  if (mkdtemp(temporary.data()) == nullptr) return fail(system_error_text());
  folder->temporary = temporary;
  folder->target = target;
  folder->mode = mode;
  folder->open = true;
  return true;
}

bool folder_replacement_add(ReplacementFolder* folder, const std::string& name,
                            const OutputPart* parts, std::size_t count, std::string* error) {
  const std::string path = folder->temporary.string() + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = system_error_text();
    return false;
  }
  ReplacementFile file;
  file.handle = fd;
  bool ok = true;
  for (std::size_t i = 0; ok && i < count; ++i) {
    ok = replacement_write(&file, parts[i].data, parts[i].size, error);
  }
#ifndef __linux__
  if (ok && !output_file_ops->flush(fd)) {
    *error = system_error_text();
    ok = false;
  }
#endif
  if (close(fd) != 0 && ok) {
    *error = system_error_text();
    ok = false;
  }
  return ok;
}

void folder_replacement_abandon(ReplacementFolder* folder) {
  if (!folder->open) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder->temporary, ignored);
  folder->open = false;
}

bool folder_replacement_commit(ReplacementFolder* folder, std::string* error) {
  const std::string temporary = folder->temporary.string();
  const std::string target = folder->target.string();
  if (chmod(temporary.c_str(), static_cast<mode_t>(folder->mode)) != 0 ||
      !flush_folder_files(temporary)) {
    *error = system_error_text();
    folder_replacement_abandon(folder);
    return false;
  }
  std::string aside;
  struct stat st;
  const bool there = lstat(target.c_str(), &st) == 0;
  if (!there ? ::rename(temporary.c_str(), target.c_str()) != 0
             : !swap_folders(temporary, target, &aside)) {
    *error = system_error_text();
    folder_replacement_abandon(folder);
    return false;
  }
  folder->open = false;
  flush_directory_of(target);
  // The old folder, moved aside: its removal is housekeeping, and the new
  // folder is in place whether or not it succeeds.
  if (!aside.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(aside, ignored);
  }
  return true;
}

}  // namespace ipconv

// Every block of 2 MiB and more the program allocates lies on large-page
// boundaries and is advised to be backed by large pages: filling such a
// block then costs one page fault per 2 MiB instead of 512, and reading
// it far fewer TLB misses. Measured on a published .ipdb of 2 million
// ranges written as .ipdb, page faults went from 64,000 to 7,400 and the
// time was halved. Blocks come from malloc, as the library's operator new
// takes them, and its operator delete frees them. Not in builds with a
// sanitizer, whose allocator must see each one.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define IPCONV_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define IPCONV_SANITIZER_ALLOCATOR 1
#endif
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(IPCONV_SANITIZER_ALLOCATOR)
void* operator new(std::size_t size) {
  constexpr std::size_t kLargeBlock = std::size_t{1} << 21;
  for (;;) {
    void* block = nullptr;
    if (size >= kLargeBlock) {
      if (posix_memalign(&block, kLargeBlock, size) != 0) block = nullptr;
      if (block != nullptr) ipconv::advise_large_pages(block, size);
    } else {
      block = std::malloc(size == 0 ? 1 : size);
    }
    if (block != nullptr) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
#endif
