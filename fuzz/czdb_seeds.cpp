// Writes the seeds of fuzz_czdb_reader into the folder named by its one
// argument (fuzz/make_corpus runs it): CZDB files made by the test-side
// writer with the tests' key and no random bytes, as the target lays its
// input out behind its own header; and one whole file.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/czdb_test_writer.h"

namespace {

using ipconv::Family;
using ipconv::Uint128;
using ipconv::test::CzdbRow;
using ipconv::test::CzdbLayout;

void write(const std::string& path, const std::vector<std::uint8_t>& bytes, std::size_t from) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data() + from),
            static_cast<std::streamsize>(bytes.size() - from));
}

CzdbLayout layout_of(Family family, std::uint32_t selection, std::vector<CzdbRow> rows) {
  CzdbLayout layout;
  layout.family = family;
  layout.random_size = 0;
  layout.column_selection = selection;
  layout.blocks_per_page = 2;
  layout.rows = std::move(rows);
  return layout;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: czdb_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const Uint128 v6 = Uint128{0x2001} << 112;
  const struct {
    const char* name;
    CzdbLayout layout;
  } seeds[] = {
      {"ipv4.czdb", layout_of(Family::kIpv4, 0b10,
                            {{0x01000100, 0x010001FF, {"中国–福建"}, "电信"},
                             {0x01000200, 0x010003FF, {"中国–福建"}, "电信"},
                             {0x01020200, 0x010203FF, {"中国–北京–北京–海淀区"}, "北龙中网"},
                             {0x01020400, 0x010207FF, {"日本"}, ""},
                             {0xFFFFFF00, 0xFFFFFFFF, {"保留地址"}, "IANA"}})},
      {"ipv6.czdb", layout_of(Family::kIpv6, 0b10,
                            {{0, 0xFFFF, {"保留地址"}, ""},
                             {v6, v6 + 0xFFFF, {"中国–北京–北京"}, "教育网"},
                             {v6 + 0x10000, ipconv::kUint128Max, {"未知"}, "x"}})},
      {"columns.czdb", layout_of(Family::kIpv4, 0b111010,
                               {{0, 0xFF, {"中国", "CN", "广东", "深圳", "南山区"}, "联通"},
                                {0x100, 0x1FF, {"美国", "US"}, ""}})},
      {"no-geo.czdb", layout_of(Family::kIpv4, 0,
                              {{0x01400000, 0x0140FFFF, {}, "中国–香港\t电讯盈科有限公司"},
                               {0x0A000000, 0x0AFFFFFF, {}, "局域网"}})},
  };
  for (const auto& seed : seeds) {
    const ipconv::test::CzdbFile file = ipconv::test::czdb_test_file(seed.layout);
    write(folder + "/" + seed.name, file.bytes, file.base);
    if (seed.layout.family == Family::kIpv6) write(folder + "/whole-ipv6.czdb", file.bytes, 0);
  }
  return 0;
}
