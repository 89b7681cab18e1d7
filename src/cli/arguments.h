// The command line as UTF-8, in the argc/argv form CLI11 parses: file names
// outside the ANSI code page reach the programs whole on Windows too.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace ipconv {

struct Utf8Arguments {
  std::vector<std::string> texts;
  std::vector<char*> pointers;  // into `texts`, then a null pointer

  Utf8Arguments(int argc, char** argv) : texts(platform_arguments(argc, argv)) {
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  int count() const { return static_cast<int>(texts.size()); }
  char** values() { return pointers.data(); }
};

}  // namespace ipconv
