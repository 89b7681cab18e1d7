// Loading the source database file whole.
#pragma once

#include <cstdint>
#include <memory>

namespace ipconv {

struct SourceImage {
  std::unique_ptr<std::uint8_t[]> data;  // absent when the file could not be read whole
  std::uint32_t size = 0;
};

// Reads the whole file with one read into one block. A file that cannot be
// read whole (missing, a short read, no memory, over 4 GiB, not a file)
// gives no image.
SourceImage load_source_image(const char* name);

}  // namespace ipconv
