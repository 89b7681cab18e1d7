// Replacing a file without ever leaving it lost or half-written.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace ipconv {

struct OutputPart {
  const std::uint8_t* data;
  std::size_t size;
};

// Writes the parts, one write each, to a new temporary file beside `path`,
// flushes it to disk and renames it over `path`. A symbolic link at `path`
// is followed, so the file it names is the one replaced (or created). A new
// file gets the usual permissions (0666 less the umask); a replaced one keeps
// its permission bits. Returns false, leaving any existing file as it was
// and no temporary file behind, when `path` is not a regular file, may not be
// written, or any write, the flush, the close or the rename fails.
// The system calls that can fail once the temporary file exists; tests swap
// the table to make each of them fail in turn.
struct OutputFileOps {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};

extern const OutputFileOps output_file_system_ops;
extern const OutputFileOps* output_file_ops;  // output_file_system_ops unless a test swapped it

bool output_file_replace(const char* path, const OutputPart* parts, std::size_t count);

}  // namespace ipconv
