// Replacing a file with parts held in memory, through the platform's
// replacement steps.
#include "platform/platform.h"

namespace ipconv {

bool output_file_replace(const std::filesystem::path& path, const OutputPart* parts,
                         std::size_t count, std::string* error) {
  ReplacementFile file;
  if (!replacement_begin(path, &file, error)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!replacement_write(&file, parts[i].data, parts[i].size, error)) {
      replacement_abandon(&file);
      return false;
    }
  }
  return replacement_commit(&file, error);
}

}  // namespace ipconv
