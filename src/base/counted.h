// A count with its noun in agreement: "1 range", "2 ranges".
#pragma once

#include <string>

namespace ipconv {

inline std::string counted(unsigned long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace ipconv
