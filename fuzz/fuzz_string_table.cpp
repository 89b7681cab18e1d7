// Arbitrary sequences of finds and interns into three tables on one store,
// checked against a standard map.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "qqwry/string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ipconv::KeyStore store;
  ipconv::StringTable* tables[3] = {ipconv::string_table_new(&store),
                                    ipconv::string_table_new(&store),
                                    ipconv::string_table_new(&store)};
  std::map<std::string, std::uint32_t> expected[3];
  std::size_t i = 0;
  std::uint32_t step = 0;
  // Each operation: a control byte (table, find or intern, length) and the key.
  while (i < size) {
    const std::uint8_t control = data[i++];
    const int which = control % 3;
    const bool intern = (control & 0x80) != 0;
    std::size_t length = (control >> 2) & 0x1F;
    if (length == 31 && i < size) length += data[i++] * 4u;  // long keys too
    std::string key;
    for (; key.size() < length && i < size; ++i) {
      if (data[i] != 0) key += static_cast<char>(data[i]);
    }
    if (key.size() > ipconv::kMaxKeyLength) {
      // Too long for the key scratch: refused before anything changes.
      const std::uint32_t length = store.length;
      try {
        if (intern) {
          ipconv::string_table_intern(tables[which], key.c_str());
        } else {
          ipconv::string_table_find(tables[which], key.c_str());
        }
        __builtin_trap();
      } catch (const std::length_error&) {
      }
      if (store.length != length) __builtin_trap();
    } else if (intern) {
      ipconv::StringNode* node = ipconv::string_table_intern(tables[which], key.c_str());
      auto [it, inserted] = expected[which].emplace(key, step);
      if ((node->value == nullptr) != inserted) __builtin_trap();
      if (inserted) node->value = ipconv::placement_new(step, &store);
      if (node->value->offset != it->second) __builtin_trap();
    } else {
      const ipconv::StringNode* node = ipconv::string_table_find(tables[which], key.c_str());
      const auto it = expected[which].find(key);
      if ((node != nullptr) != (it != expected[which].end())) __builtin_trap();
      if (node != nullptr && node->value->offset != it->second) __builtin_trap();
    }
    ++step;
  }
  for (int which = 0; which < 3; ++which) {
    for (const auto& [key, offset] : expected[which]) {
      const ipconv::StringNode* node = ipconv::string_table_find(tables[which], key.c_str());
      if (node == nullptr || node->value->offset != offset) __builtin_trap();
    }
    ipconv::string_table_free(tables[which]);
  }
  return 0;
}
