// IPv4 addresses in text: the dotted quad and the CIDR network.
//
// One rule everywhere: four decimal octets from 0 to 255 separated by dots,
// without leading zeros ("010.0.0.1" is refused), the form inet_pton takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ipconv {

bool parse_dotted_quad(std::string_view text, std::uint32_t* address);

// "10.1.0.0/16": the first and last address of the network. False for a
// malformed address or prefix, a prefix over 32, or host bits set; `*error`
// then says which.
bool parse_cidr(std::string_view text, std::uint32_t* first, std::uint32_t* last,
                std::string* error);

void append_dotted(std::string* out, std::uint32_t address);
std::string dotted_address(std::uint32_t address);

}  // namespace ipconv
