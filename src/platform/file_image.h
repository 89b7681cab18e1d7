// A whole file in one block of memory, read with one read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace ipconv {

struct FileImage {
  std::unique_ptr<std::uint8_t[]> data;  // absent until a file is loaded
  std::size_t size = 0;
};

// The largest file loaded whole: sizes and offsets in the formats are 32-bit.
inline constexpr std::uint64_t kMaxFileImageSize = UINT32_MAX;

// Reads the regular file `path` (a symbolic link is followed) whole into one
// block. False, with `*error` saying why and `*image` empty, when it is
// missing, not a regular file, over 4 GiB, or cannot be read whole.
bool file_image_load(const std::filesystem::path& path, FileImage* image, std::string* error);

// Reads the `size` bytes of an open stream from its start into one block.
bool file_image_read(std::FILE* stream, std::uint64_t size, FileImage* image, std::string* error);

}  // namespace ipconv
