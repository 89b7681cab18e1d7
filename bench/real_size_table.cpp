// Writes a generated CSV table shaped like a published IPv4 location file:
// ROWS ranges covering every address, neighbours with other locations,
// countries from a few thousand province, city and country names, areas
// mostly carriers but with a long tail of distinct places, so the texts
// repeat as they do in real data.
//   ipconv-real-size-table ROWS SEED > table.csv
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "address/address.h"

namespace {

const char* const kProvinces[] = {"北京市", "上海市",   "天津市", "重庆市", "广东省", "浙江省",
                                  "江苏省", "福建省",   "山东省", "四川省", "湖北省", "湖南省",
                                  "河南省", "河北省",   "陕西省", "辽宁省", "云南省", "新疆",
                                  "内蒙古", "黑龙江省", "吉林省", "安徽省", "江西省", "广西",
                                  "贵州省", "甘肃省",   "山西省", "海南省", "宁夏",   "青海省"};
const char* const kSyllables[] = {"安", "宁", "平", "阳", "山", "江", "河", "南", "北", "东",
                                  "西", "新", "龙", "华", "城", "州", "德", "昌", "明", "兴",
                                  "庆", "丰", "泉", "林", "海", "湖", "长", "永", "和", "清"};
const char* const kCarriers[] = {"电信",
                                 "联通",
                                 "移动",
                                 "铁通",
                                 "教育网",
                                 "广电网",
                                 "鹏博士",
                                 "长城宽带",
                                 "电信ADSL",
                                 "联通ADSL",
                                 "移动数据上网公共出口"};
const char* const kPlaces[] = {"网吧", "大学", "中学",   "公司", "酒店",   "医院",
                               "小区", "机房", "科技园", "政府", "图书馆", "宿舍楼"};

std::string name_of(unsigned n, unsigned syllables) {
  std::string name;
  for (unsigned i = 0; i < syllables; ++i) {
    name += kSyllables[n % 30];
    n /= 30;
  }
  return name;
}

constexpr double kLocations = 320000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ipconv-real-size-table ROWS SEED\n");
    return 2;
  }
  const std::uint64_t rows = std::strtoull(argv[1], nullptr, 10);
  if (rows == 0 || rows > (std::uint64_t{1} << 32)) return 2;
  std::mt19937_64 random(std::strtoull(argv[2], nullptr, 10));
  std::string out = "start,end,country,area\n";
  std::string previous;
  const std::uint64_t step = (std::uint64_t{1} << 32) / rows;
  std::uint64_t start = 0;
  for (std::uint64_t i = 0; i < rows; ++i) {
    const std::uint64_t end =
        i + 1 == rows ? 0xFFFFFFFFu : i * step + step / 2 + random() % (step / 2 + 1);
    // A location from a pool of kLocations, the first ones far more often.
    const double u = static_cast<double>(random() >> 11) / 9007199254740992.0;
    std::mt19937_64 pick(static_cast<std::uint64_t>(u * u * kLocations));
    std::string country;
    std::string area;
    const unsigned kind = static_cast<unsigned>(pick() % 100);
    if (kind < 12) {
      country = name_of(static_cast<unsigned>(pick() % 200), 2);  // foreign lands
      if (pick() % 2 == 0) area = name_of(static_cast<unsigned>(pick() % 3000), 3);
    } else {
      country = kProvinces[pick() % 30];
      if (pick() % 4 != 0) country += name_of(static_cast<unsigned>(pick() % 3000), 2) + "市";
      if (kind < 50) {
        area = kCarriers[pick() % 11];
      } else {
        area = name_of(static_cast<unsigned>(pick() % 24300000), 5) + kPlaces[pick() % 12];
      }
    }
    std::string location = country + "," + area;
    if (location == previous) location += "1";
    previous = location;
    ipconv::append_address(&out, ipconv::Family::kIpv4, start);
    out += ',';
    ipconv::append_address(&out, ipconv::Family::kIpv4, end);
    out += ',' + location + '\n';
    start = end + 1;
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
