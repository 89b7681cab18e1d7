// Writing a replacement file, and replacing a file with parts held in
// memory, through the platform's replacement steps.
#include "platform/platform.h"

namespace ipconv {

bool replacement_write(ReplacementFile* file, const std::uint8_t* data, std::size_t size,
                       std::string* error) {
  while (size > 0) {
    system_error_clear();
    const std::ptrdiff_t n = output_file_ops->write(file->handle, data, size);
    if (n <= 0) {  // a write that takes nothing would never end
      *error = system_error_is_set() ? system_error_text() : "the write took no bytes";
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool replacement_write_at(ReplacementFile* file, std::uint64_t offset, const std::uint8_t* data,
                          std::size_t size, std::string* error) {
  while (size > 0) {
    system_error_clear();
    const std::ptrdiff_t n = output_file_ops->write_at(file->handle, offset, data, size);
    if (n <= 0) {
      *error = system_error_is_set() ? system_error_text() : "the write took no bytes";
      return false;
    }
    data += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool output_file_replace(const std::filesystem::path& path, const OutputPart* parts,
                         std::size_t count, std::string* error) {
  ReplacementFile file;
  if (!replacement_begin(path, &file, error)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!replacement_write(&file, parts[i].data, parts[i].size, error)) return false;
  }
  return replacement_commit(&file, error);
}

}  // namespace ipconv
