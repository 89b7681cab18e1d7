// Loading the source database file whole.
#include "app/source_file.h"

#include <cstdio>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace ipconv {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

SourceImage load_source_image(const char* name) {
  SourceImage image;
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(name, "rb"));
  if (file == nullptr || std::fseek(file.get(), 0, SEEK_END) != 0) return image;
  const long length = std::ftell(file.get());
  if (length < 0 || static_cast<unsigned long>(length) > UINT32_MAX ||
      std::fseek(file.get(), 0, SEEK_SET) != 0) {
    return image;
  }
  const auto size = static_cast<std::size_t>(length);
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
  if (data == nullptr) return image;
  advise_large_pages(data.get(), size);
  if (std::fread(data.get(), 1, size, file.get()) != size) return image;
  image.data = std::move(data);
  image.size = static_cast<std::uint32_t>(size);
  return image;
}

}  // namespace ipconv
