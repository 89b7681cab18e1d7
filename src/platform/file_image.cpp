// A whole file in one block of memory.
#include "platform/file_image.h"

#include <cstdio>
#include <new>

#include "platform/platform.h"

namespace ipconv {

bool file_image_load(const std::filesystem::path& path, FileImage* image, std::string* error) {
  *image = FileImage{};
  std::uint64_t size = 0;
  InputStream stream = open_regular_file(path, &size, error);
  return stream != nullptr && file_image_read(stream.get(), size, image, error);
}

bool file_image_read(std::FILE* stream, std::uint64_t size, FileImage* image, std::string* error) {
  *image = FileImage{};
  if (size > kMaxFileImageSize) {
    *error = "larger than 4 GiB";
    return false;
  }
  const auto length = static_cast<std::size_t>(size);
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[length == 0 ? 1 : length]);
  if (data == nullptr) {
    *error = "not enough memory to load it";
    return false;
  }
  if (std::fseek(stream, 0, SEEK_SET) != 0 || std::fread(data.get(), 1, length, stream) != length) {
    *error = std::ferror(stream) ? system_error_text() : "shorter than its size says";
    return false;
  }
  image->data = std::move(data);
  image->size = length;
  return true;
}

}  // namespace ipconv
