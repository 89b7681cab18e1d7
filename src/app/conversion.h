// The conversion stage: merge the opened source's records, write qqwry.dat.
#pragma once

#include "database/ip_database.h"

namespace ipconv {

enum class ConversionResult {
  kDone,         // written, or no range list came back
  kWriteFailed,  // qqwry.dat could not be written; what was there is unchanged
  kTooLarge,     // the output would exceed the format's 16 MiB; nothing written
  kOutOfMemory,  // memory ran out while merging or writing; nothing written
};

ConversionResult run_conversion(IpDatabase* source);

// The console line that reports `result`.
const char* conversion_message(ConversionResult result);

}  // namespace ipconv
