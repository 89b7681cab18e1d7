// A source database over a copy of the fuzzer's input: the copy has exactly
// the input's size, so the sanitizers catch any read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "17monipdb/17monipdb_reader.h"

struct FuzzSource {
  std::vector<std::uint8_t> image;
  ipconv::IpDatabasePtr db;

  FuzzSource(const std::uint8_t* data, std::size_t size)
      : image(data, data + size),
        db(ipconv::ip_database_new(image.empty() ? nullptr : image.data(),
                                   static_cast<std::uint32_t>(size), &ipconv::source_ops)) {}

  bool open() { return image.size() <= UINT32_MAX && ipconv::source_open(db.get()); }
};
