// What the commands of ipconv-check share.
#include "ipconv_check/check_command.h"

#include <cstdio>

#include "platform/console.h"
#include "text/codepage.h"

namespace ipconv {

void check_print(std::string_view text) { console_write(stdout, text, TextEncoding::kUtf8); }

int check_fail(const std::string& message) {
  std::fflush(stdout);
  console_write(stderr, "ipconv-check: " + message + "\n", TextEncoding::kUtf8);
  return kExitUnusable;
}

namespace {
ReadOptions chosen_texts;  // from the command line
}  // namespace

void check_choose_texts(const ReadOptions& options) { chosen_texts = options; }

const ReadOptions& check_chosen_texts() { return chosen_texts; }

bool check_open(const std::string& path, DatabaseFile* file) {
  std::string error;
  if (database_file_open(path, chosen_texts, file, &error)) return true;
  check_fail(error);
  return false;
}

}  // namespace ipconv
