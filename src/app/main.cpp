// ipconv: converts 17monipdb.dat in the current directory to qqwry.dat.
#include <cstdio>

#include "app/conversion.h"
#include "app/messages.h"
#include "app/source_file.h"
#include "database/source_reader.h"
#include "platform/platform.h"

namespace {

constexpr char kSourceFileName[] = "17monipdb.dat";
constexpr char kCreditLine[] = "ipconv " IPCONV_VERSION "  " IPCONV_HOMEPAGE "\n";

}  // namespace

int main() {
  using namespace ipconv;
  platform_process_setup();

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
