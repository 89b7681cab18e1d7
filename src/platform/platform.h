// What differs between operating systems, behind one interface. Each system
// has one implementation file (platform_posix.cpp, platform_windows.cpp),
// chosen by the build; nothing else in the program calls the system directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace ipconv {

// Prepares the process: on POSIX systems a file-size limit must fail a
// write, not kill the process before it can remove its temporary file.
void platform_process_setup();

// Puts standard output in binary mode, so that a program that writes its own
// line ends (CR LF in CSV) gets them byte for byte. Nothing on POSIX systems.
void platform_binary_stdout();

// Asks the system to back the block with large pages where it can, so that
// filling it costs one page fault per 2 MiB instead of one per 4 KiB. Only a
// hint: it changes no content and does nothing for small blocks or where
// the system has no such pages.
void advise_large_pages(void* block, std::size_t size);

struct OutputPart {
  const std::uint8_t* data;
  std::size_t size;
};

// Writes the parts, one write each, to a new temporary file beside `path`,
// flushes it to disk and moves it over `path` in one step. Returns false,
// leaving any existing file as it was and no temporary file behind, when
// `path` is not a regular file, may not be written, or any write, the
// flush, the close or the move fails.
//
// POSIX: a symbolic link at `path` is followed, so the file it names is the
// one replaced (or created); a new file gets 0666 less the umask, a replaced
// one keeps its permission bits.
// Windows: a read-only file is refused; a file that another program holds
// open without sharing makes the move fail.
bool output_file_replace(const std::filesystem::path& path, const OutputPart* parts,
                         std::size_t count);

// The system calls that can fail once the temporary file exists; tests swap
// the table to make each of them fail in turn. A handle is a file
// descriptor on POSIX and a HANDLE on Windows.
using FileHandle = std::intptr_t;
struct OutputFileOps {
  // Writes up to `size` bytes; the number written, or -1 on failure.
  std::ptrdiff_t (*write)(FileHandle file, const std::uint8_t* data, std::size_t size);
  bool (*flush)(FileHandle file);
  // Moves `from` over `to`, replacing it.
  bool (*move)(const std::filesystem::path& from, const std::filesystem::path& to);
};

extern const OutputFileOps output_file_system_ops;
extern const OutputFileOps* output_file_ops;  // output_file_system_ops unless a test swapped it

}  // namespace ipconv
