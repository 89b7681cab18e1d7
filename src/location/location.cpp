// A location's fields as one text.
#include "location/location.h"

#include "base/bytes.h"

namespace ipconv {
namespace {

constexpr std::size_t kFieldHeader = 1 + 4;  // its number, its length

}  // namespace

void location_fields_text(const Location& location, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < kLocationSlots; ++i) {
    const auto field = static_cast<Field>(i);
    const std::string_view text = location.text[i];
    if (text.empty() || field == Field::kPlace || field == Field::kArea) continue;
    std::uint8_t header[kFieldHeader];
    header[0] = static_cast<std::uint8_t>(i);
    store_le32(header + 1, static_cast<std::uint32_t>(text.size()));
    out->append(reinterpret_cast<const char*>(header), kFieldHeader);
    out->append(text);
  }
}

bool location_of_fields_text(std::string_view text, Location* location) {
  while (!text.empty()) {
    if (text.size() < kFieldHeader) return false;
    const auto* header = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::uint32_t size = load_le32(header + 1);
    if (header[0] >= kLocationSlots || size > text.size() - kFieldHeader) return false;
    location->text[header[0]] = text.substr(kFieldHeader, size);
    text.remove_prefix(kFieldHeader + size);
  }
  return true;
}

}  // namespace ipconv
