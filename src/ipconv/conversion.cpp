// The conversion stage between the driver's two messages.
#include "ipconv/conversion.h"

#include <new>
#include <stdexcept>

#include "ipconv/messages.h"
#include "qqwry/qqwry_writer.h"
#include "ranges/range_list.h"

namespace ipconv {

ConversionResult run_conversion(IpDatabase* source, std::string* error) {
  try {
    IpDatabasePtr list = build_range_list(source);
    if (list == nullptr) return ConversionResult::kDone;
    switch (write_output_database(list.get(), error)) {
      case QqwryResult::kWritten:
        return ConversionResult::kDone;
      case QqwryResult::kWriteFailed:
        return ConversionResult::kWriteFailed;
      case QqwryResult::kTooLarge:
        return ConversionResult::kTooLarge;
    }
    return ConversionResult::kDone;
  } catch (const std::bad_alloc&) {
    return ConversionResult::kOutOfMemory;
  } catch (const std::length_error&) {
    return ConversionResult::kOutOfMemory;
  }
}

const char* conversion_message(ConversionResult result) {
  switch (result) {
    case ConversionResult::kDone:
      return kMessageDone;
    case ConversionResult::kWriteFailed:
      return kMessageWriteFailed;
    case ConversionResult::kTooLarge:
      return kMessageTooLarge;
    case ConversionResult::kOutOfMemory:
      return kMessageOutOfMemory;
  }
  return kMessageDone;
}

}  // namespace ipconv
