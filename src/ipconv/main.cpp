// ipconv: converts 17monipdb.dat in the current directory to qqwry.dat.
#include <cstdio>
#include <cstring>
#include <string>

#include "17monipdb/17monipdb_reader.h"
#include "ipconv/conversion.h"
#include "ipconv/messages.h"
#include "platform/console.h"
#include "platform/file_image.h"
#include "platform/platform.h"
#include "qqwry/qqwry_writer.h"
#include "qqwry/string_table.h"
#include "text/codepage.h"

namespace {

using ipconv::TextEncoding;

constexpr char kSourceFileName[] = "17monipdb.dat";
constexpr char kCreditLine[] = "ipconv " IPCONV_VERSION "  " IPCONV_HOMEPAGE "\n";
constexpr int kExitConverted = 0;
constexpr int kExitFailed = 1;

constexpr char kUsage[] =
    "usage: ipconv [-h | --help | --version]\n"
    "\n"
    "Converts the IPv4 location database 17monipdb.dat in the current folder to\n"
    "the qqwry.dat format. It takes no options; other arguments are ignored.\n"
    "\n"
    "Reads:   17monipdb.dat in the current folder (a regular file).\n"
    "Writes:  qqwry.dat in the current folder, through a temporary file that\n"
    "         replaces it only once whole; on any failure what was there stays.\n"
    "Prints:  a credit line, then its status messages in Chinese: GBK bytes to a\n"
    "         file or a pipe, the terminal's own character set on a terminal.\n"
    "         A failure adds one line on standard error that says why.\n"
    "         Then it waits for Enter.\n"
    "\n"
    "Exit status: 0 converted; 1 the source could not be opened or qqwry.dat\n"
    "could not be written (nothing changed).\n"
    "\n"
    "Manual: man ipconv\n";

void say(const char* gbk_message) {
  ipconv::console_write(stdout, gbk_message, TextEncoding::kGbk);
}

// One line on standard error that names the file and says why it failed.
void explain(const char* file, const std::string& reason) {
  std::fflush(stdout);
  const std::string line = std::string(file) + ": " + reason + "\n";
  ipconv::console_write(stderr, ipconv::utf8_to_cp936(line), TextEncoding::kGbk);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ipconv;
  // Only a lone --help or --version is an option: any other argument has
  // always been ignored, and still is.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return kExitConverted;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("ipconv " IPCONV_VERSION "\n", stdout);
    return kExitConverted;
  }
  platform_process_setup();
  string_tables_left_to_process_end();  // one file is written, then the process ends

  say(kCreditLine);
  say("\n");

  int status = kExitFailed;
  FileImage image;
  std::string error;
  const bool loaded = file_image_load(kSourceFileName, &image, &error);
  IpDatabasePtr source =
      ip_database_new(image.data.get(), static_cast<std::uint32_t>(image.size), &source_ops);
  if (!source_open(source.get())) {
    if (loaded) error = "damaged 17monipdb.dat file: " + source_failure_reason(source.get());
    source.reset();
    say(kMessageOpenFailed);
    explain(kSourceFileName, error);
  } else {
    say(kMessageConverting);
    std::fflush(stdout);
    const ConversionResult result = run_conversion(source.get(), &error);
    say(conversion_message(result));
    if (result == ConversionResult::kWriteFailed) explain(kQqwryFileName, error);
    if (result == ConversionResult::kDone) status = kExitConverted;
    source.reset();
  }
  image.data.reset();

  std::fflush(stdout);
  std::getchar();
  return status;
}
