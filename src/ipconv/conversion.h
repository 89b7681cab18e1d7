// The conversion stage: merge the opened source's records, write qqwry.dat.
#pragma once

#include <string>

#include "ranges/ip_database.h"

namespace ipconv {

enum class ConversionResult {
  kDone,         // written, or no range list came back
  kWriteFailed,  // qqwry.dat could not be written; what was there is unchanged
  kTooLarge,     // the output would exceed the format's 16 MiB; nothing written
  kOutOfMemory,  // memory ran out while merging or writing; nothing written
};

// On kWriteFailed `*error` says why.
ConversionResult run_conversion(IpDatabase* source, std::string* error);

// The console line that reports `result`.
const char* conversion_message(ConversionResult result);

}  // namespace ipconv
