// What differs between operating systems, behind one interface. Each system
// has one implementation file (platform_posix.cpp, platform_windows.cpp),
// chosen by the build; nothing else in the program calls the system directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ipconv {

// Prepares the process: on POSIX systems a file-size limit must fail a
// write, not kill the process before it can remove its temporary file.
void platform_process_setup();

// The system's own words for the error of the last failed call (errno on
// POSIX systems, GetLastError on Windows), as UTF-8.
std::string system_error_text();
// Clears the error of the last call, and tells whether a call since set one.
void system_error_clear();
bool system_error_is_set();

struct StreamClose {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using InputStream = std::unique_ptr<std::FILE, StreamClose>;

// Opens `path` for binary reading when it is a regular file, after following
// symbolic links. Anything else gives no stream and `*error` says why: the
// system's words ("No such file or directory"), or "not a regular file" for
// a folder, a FIFO or a device, which is refused without blocking. `*size`
// is the file's size in bytes.
// The one system-dependent opener behind it and open_input_file:
// `streams_too` lets a FIFO, a pipe or a character device through.
InputStream platform_open_file(const std::filesystem::path& path, bool streams_too,
                               std::uint64_t* size, bool* regular, std::string* error);

inline InputStream open_regular_file(const std::filesystem::path& path, std::uint64_t* size,
                                     std::string* error) {
  bool regular;
  return platform_open_file(path, false, size, &regular, error);
}

// As open_regular_file, and also a FIFO, a pipe or a character device (a
// shell's process substitution, /dev/stdin), which is opened to be read as
// it comes: `*regular` says which, and `*size` is 0 for a stream. A folder
// is still refused.
inline InputStream open_input_file(const std::filesystem::path& path, std::uint64_t* size,
                                   bool* regular, std::string* error) {
  return platform_open_file(path, true, size, regular, error);
}

// The command line's arguments as UTF-8, argv[0] first. On Windows they are
// taken from the UTF-16 command line, so that names outside the ANSI code
// page arrive whole; elsewhere they are argv as it is.
std::vector<std::string> platform_arguments(int argc, char** argv);

// Puts standard output in binary mode, so that a program that writes its own
// line ends (CR LF in CSV) gets them byte for byte. Nothing on POSIX systems.
void platform_binary_stdout();

// Asks the system to back the block with large pages where it can, so that
// filling it costs one page fault per 2 MiB instead of one per 4 KiB. Only a
// hint: it changes no content and does nothing for small blocks or where
// the system has no such pages. On Linux the program's operator new gives
// it every block of 2 MiB and more.
void advise_large_pages(void* block, std::size_t size);

// Storage for a buffer that grows by reallocation: a block of `capacity`
// bytes (more than `old_capacity`) that holds the first `used` bytes of
// `block` (of `old_capacity` bytes, or null). Where the system can, a large
// block grows in place in address space reserved for it, and nothing is
// copied. Throws std::bad_alloc. Release with release_storage and the
// block's capacity.
void* grow_storage(void* block, std::size_t used, std::size_t old_capacity, std::size_t capacity);
void release_storage(void* block, std::size_t capacity);

// A file written in full beside its target and then moved over it in one
// step, so that the target is either what it was or the whole new file.
// A handle is a file descriptor on POSIX and a HANDLE on Windows.
using FileHandle = std::intptr_t;
struct ReplacementFile;
void replacement_abandon(ReplacementFile* file);
// The guard of every writer's temporary file: one not committed when the
// object goes (a failure, an exception on the way out) is removed.
struct ReplacementFile {
  FileHandle handle = -1;
  std::filesystem::path temporary;  // ".NAME.XXXXXX" beside the target
  std::filesystem::path target;     // after symbolic links
  std::uint32_t mode = 0;           // POSIX permission bits it gets
  bool open = false;                // written to, not yet committed or abandoned

  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() { replacement_abandon(this); }
  // Back to a new object's state, a temporary file left abandoned.
  void reset() {
    replacement_abandon(this);
    handle = -1;
    temporary.clear();
    target.clear();
    mode = 0;
  }
};

// Makes the temporary file for replacing `path`. False, with `*error` saying
// why, when `path` is not a regular file or may not be written.
// A file without any write permission is refused on every system and for
// every user, root included: read-only means kept.
// POSIX: a symbolic link at `path` is followed, so the file it names is the
// one replaced (or created); a new file gets 0666 less the umask, a replaced
// one keeps its permission bits.
// Windows: a read-only file is refused; a file that another program holds
// open without sharing makes the commit fail.
bool replacement_begin(const std::filesystem::path& path, ReplacementFile* file,
                       std::string* error);
// The page of replacement_write: see there.
inline constexpr std::size_t kUncachedWritePage = 4096;
// Appends bytes to the temporary file. On Linux, a write of 1 MiB or more
// whose address, size and place in the file are multiples of
// kUncachedWritePage goes around the page cache where the file system
// allows it.
bool replacement_write(ReplacementFile* file, const std::uint8_t* data, std::size_t size,
                       std::string* error);
// Writes bytes over what the temporary file holds at `offset`. On Windows
// this moves the position appends continue from, so it comes after the
// last append.
bool replacement_write_at(ReplacementFile* file, std::uint64_t offset, const std::uint8_t* data,
                          std::size_t size, std::string* error);
// Flushes the temporary file to disk and moves it over the target. On
// failure the temporary file is removed and the target stays as it was.
bool replacement_commit(ReplacementFile* file, std::string* error);
// Closes and removes the temporary file of a replacement not committed.
void replacement_abandon(ReplacementFile* file);

struct OutputPart {
  const std::uint8_t* data;
  std::size_t size;
};

// Replaces `path` with the parts, one write each, by the steps above.
// False, with `*error` saying why, on any failure; what was there stays.
bool output_file_replace(const std::filesystem::path& path, const OutputPart* parts,
                         std::size_t count, std::string* error);

// A folder written in full beside its target and then put in its place, so
// that the target is either the old folder, whole, or the new one.
struct ReplacementFolder;
void folder_replacement_abandon(ReplacementFolder* folder);
// Removed, like a ReplacementFile, when it goes uncommitted.
struct ReplacementFolder {
  std::filesystem::path temporary;  // ".NAME.XXXXXX" beside the target
  std::filesystem::path target;     // after symbolic links (POSIX)
  std::uint32_t mode = 0;           // POSIX permission bits it gets
  bool open = false;                // made, not yet committed or abandoned

  ReplacementFolder() = default;
  ReplacementFolder(const ReplacementFolder&) = delete;
  ReplacementFolder& operator=(const ReplacementFolder&) = delete;
  ~ReplacementFolder() { folder_replacement_abandon(this); }
  void reset() {
    folder_replacement_abandon(this);
    temporary.clear();
    target.clear();
    mode = 0;
  }
};

// Makes the new, empty folder for replacing the folder `path`, which need
// not exist. False, with `*error` saying why, when `path` is something
// other than a folder or its parent may not be written.
// POSIX: a symbolic link at `path` is followed; a new folder gets 0777 less
// the umask, a replacing one the permission bits of the old.
bool folder_replacement_begin(const std::filesystem::path& path, ReplacementFolder* folder,
                              std::string* error);
// Writes the file `name` (a plain file name) in the new folder, one write
// per part.
bool folder_replacement_add(ReplacementFolder* folder, const std::string& name,
                            const OutputPart* parts, std::size_t count, std::string* error);
// Flushes the new folder to disk and puts it in place of the old one,
// which is then removed. Linux swaps the two in one step (renameat2 with
// RENAME_EXCHANGE); elsewhere, and on file systems that cannot swap, the
// old folder is moved aside first and moved back if the new one cannot
// take its place, so for a moment there is no folder at `path`. On failure
// the new folder is removed and the old one stays as it was.
bool folder_replacement_commit(ReplacementFolder* folder, std::string* error);
// Removes the new folder of a replacement not committed.
void folder_replacement_abandon(ReplacementFolder* folder);

// What a console stream is connected to, for console.cpp to choose how text
// is shown there.
enum class ConsoleKind {
  kRedirected,   // a file or a pipe: bytes go out as they are
  kTerminal,     // a POSIX terminal; its character set is the locale's
  kWideConsole,  // a Windows console, written in UTF-16
};

// What `stream` (stdout or stderr) is; for a terminal `*codeset` is the
// character set of the user's locale (LC_CTYPE), read without changing the
// program's own locale.
ConsoleKind platform_console_kind(std::FILE* stream, std::string* codeset);

// Writes UTF-16 text to the Windows console behind `stream`; false when it
// cannot (never the case on POSIX systems, which do not call it).
bool platform_console_write_wide(std::FILE* stream, const std::u16string& text);

// The system calls that can fail once the temporary file exists; tests swap
// the table to make each of them fail in turn.
struct OutputFileOps {
  // Writes up to `size` bytes; the number written, or -1 on failure.
  std::ptrdiff_t (*write)(FileHandle file, const std::uint8_t* data, std::size_t size);
  bool (*flush)(FileHandle file);
  // Moves `from` over `to`, replacing it.
  bool (*move)(const std::filesystem::path& from, const std::filesystem::path& to);
  // Writes up to `size` bytes at `offset`; the number written, or -1.
  std::ptrdiff_t (*write_at)(FileHandle file, std::uint64_t offset, const std::uint8_t* data,
                             std::size_t size);
};

extern const OutputFileOps output_file_system_ops;
extern const OutputFileOps* output_file_ops;  // output_file_system_ops unless a test swapped it

}  // namespace ipconv
