// Replacing a file without ever leaving it lost or half-written.
#pragma once

#include <cstddef>
#include <cstdint>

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
bool output_file_replace(const char* path, const OutputPart* parts, std::size_t count);

}  // namespace ipconv
