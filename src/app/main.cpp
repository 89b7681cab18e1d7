// ipconv: converts 17monipdb.dat in the current directory to qqwry.dat.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "app/conversion.h"
#include "app/messages.h"
#include "database/source_reader.h"

namespace {

constexpr char kSourceFileName[] = "17monipdb.dat";
constexpr char kCreditLine[] = "ipconv " IPCONV_VERSION "  " IPCONV_HOMEPAGE "\n";

struct SourceImage {
  std::unique_ptr<std::uint8_t[]> data;
  std::uint32_t size = 0;
};

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Loads the whole file with one read. A file that cannot be read whole (a
// short read, no memory, over 4 GiB, not a file) gives no image, like a
// missing one.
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
  if (data == nullptr || std::fread(data.get(), 1, size, file.get()) != size) return image;
  image.data = std::move(data);
  image.size = static_cast<std::uint32_t>(size);
  return image;
}

}  // namespace

int main() {
  using namespace ipconv;
  // A file-size limit must fail the write, not kill the process before it
  // can remove its temporary file.
  std::signal(SIGXFSZ, SIG_IGN);

  std::fputs(kCreditLine, stdout);
  std::fputs("\n", stdout);

  SourceImage image = load_source_image(kSourceFileName);
  IpDatabasePtr source = ip_database_new(image.data.get(), image.size, &source_ops);
  if (!source_open(source.get())) {
    source.reset();
    std::fputs(kMessageOpenFailed, stdout);
  } else {
    std::fputs(kMessageConverting, stdout);
    std::fflush(stdout);
    const ConversionResult result = run_conversion(source.get());
    std::fputs(conversion_message(result), stdout);
    source.reset();
  }
  image.data.reset();

  std::fflush(stdout);
  std::getchar();
  return 0;
}
