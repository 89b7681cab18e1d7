// IPv4 addresses in text.
#include "base/address.h"

namespace ipconv {

bool parse_dotted_quad(std::string_view text, std::uint32_t* address) {
  std::uint32_t value = 0;
  std::size_t at = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t first = at;
    std::uint32_t part = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 3) {
      part = part * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - first;
    if (digits == 0 || part > 255 || (digits > 1 && text[first] == '0')) return false;
    value = (value << 8) | part;
  }
  if (at != text.size()) return false;
  *address = value;
  return true;
}

bool parse_cidr(std::string_view text, std::uint32_t* first, std::uint32_t* last,
                std::string* error) {
  const std::size_t slash = text.find('/');
  std::uint32_t address;
  if (slash == std::string_view::npos || !parse_dotted_quad(text.substr(0, slash), &address)) {
    *error = "not a network in CIDR form (such as 10.1.0.0/16)";
    return false;
  }
  const std::string_view length_text = text.substr(slash + 1);
  unsigned length = 0;
  if (length_text.empty() || length_text.size() > 2 ||
      (length_text.size() > 1 && length_text[0] == '0')) {
    *error = "not a prefix length";
    return false;
  }
  for (const char c : length_text) {
    if (c < '0' || c > '9') {
      *error = "not a prefix length";
      return false;
    }
    length = length * 10 + static_cast<unsigned>(c - '0');
  }
  if (length > 32) {
    *error = "prefix length over 32";
    return false;
  }
  const std::uint32_t host_mask =
      length == 0 ? UINT32_MAX : (std::uint32_t{1} << (32 - length)) - 1;
  if ((address & host_mask) != 0) {
    *error = "host bits set after the prefix";
    return false;
  }
  *first = address;
  *last = address | host_mask;
  return true;
}

void append_dotted(std::string* out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned octet = (address >> shift) & 255;
    if (octet >= 100) *out += static_cast<char>('0' + octet / 100);
    if (octet >= 10) *out += static_cast<char>('0' + octet / 10 % 10);
    *out += static_cast<char>('0' + octet % 10);
    if (shift != 0) *out += '.';
  }
}

std::string dotted_address(std::uint32_t address) {
  std::string out;
  append_dotted(&out, address);
  return out;
}

}  // namespace ipconv
