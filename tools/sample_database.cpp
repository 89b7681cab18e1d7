// Sample source database generator.
#include "sample_database.h"

#include <map>
#include <string>

#include "base/bytes.h"
#include "17monipdb/17monipdb_reader.h"

namespace ipconv {
namespace {

// splitmix64: small, fast and the same on every platform.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

struct Province {
  const char* name;
  std::vector<const char*> cities;
};

const std::vector<Province>& provinces() {
  static const std::vector<Province> list = {
      {"北京", {"北京"}},
      {"上海", {"上海"}},
      {"天津", {"天津"}},
      {"重庆", {"重庆"}},
      {"广东", {"广州", "深圳", "东莞", "佛山", "珠海", "汕头"}},
      {"浙江", {"杭州", "宁波", "温州", "绍兴", "嘉兴"}},
      {"江苏", {"南京", "苏州", "无锡", "常州", "徐州"}},
      {"福建", {"福州", "厦门", "泉州", "漳州"}},
      {"山东", {"济南", "青岛", "烟台", "潍坊"}},
      {"四川", {"成都", "绵阳", "德阳"}},
      {"湖北", {"武汉", "宜昌", "襄阳"}},
      {"湖南", {"长沙", "株洲", "岳阳"}},
      {"河南", {"郑州", "洛阳", "开封"}},
      {"河北", {"石家庄", "保定", "唐山"}},
      {"陕西", {"西安", "咸阳"}},
      {"辽宁", {"沈阳", "大连"}},
      {"云南", {"昆明", "大理"}},
      {"新疆", {"乌鲁木齐", "喀什"}},
      {"内蒙古", {"呼和浩特", "包头"}},
      {"黑龙江", {"哈尔滨", "齐齐哈尔"}},
  };
  return list;
}

const std::vector<const char*>& carriers() {
  static const std::vector<const char*> list = {"电信",   "联通",   "移动", "铁通",
                                                "教育网", "鹏博士", ""};
  return list;
}

// Countries that appear as "country TAB country TAB TAB" or with a region.
const std::vector<std::string>& foreign_texts() {
  static const std::vector<std::string> list = {
      "日本\t日本\t\t",
      "美国\t美国\t\t",
      "韩国\t韩国\t\t",
      "美国\t加利福尼亚州\t洛杉矶\t",
      "美国\t纽约州\t纽约\t",
      "德国\t德国\t\t",
      "英国\t英国\t\t",
      "法国\t法国\t\t",
      "俄罗斯\t俄罗斯\t\t",
      "新加坡\t新加坡\t\t",
      "澳大利亚\t澳大利亚\t\t",
      "中国\t香港\t\t",
      "中国\t台湾\t台北\t",
      "局域网\t局域网\t\t",
      "Canada\tOntario\tToronto\t",
      "Brasil\tSão Paulo\t\t",
      "Deutschland\tMünchen\t\t",
  };
  return list;
}

std::string random_text(Random& random) {
  if (random.below(100) < 22) {
    const auto& list = foreign_texts();
    return list[random.below(static_cast<std::uint32_t>(list.size()))];
  }
  const auto& all = provinces();
  const Province& province = all[random.below(static_cast<std::uint32_t>(all.size()))];
  const char* city =
      province.cities[random.below(static_cast<std::uint32_t>(province.cities.size()))];
  const auto& isp = carriers();
  const char* carrier = isp[random.below(static_cast<std::uint32_t>(isp.size()))];
  switch (random.below(4)) {
    case 0:  // province only
      return std::string("中国\t") + province.name + "\t\t" + carrier;
    default:
      return std::string("中国\t") + province.name + "\t" + city + "\t" + carrier;
  }
}

}  // namespace

std::vector<std::uint8_t> make_sample_database(std::uint32_t entries, std::uint64_t seed) {
  if (entries == 0) entries = 1;
  if (entries > (1u << 24)) entries = 1u << 24;
  Random random{seed};

  std::vector<std::uint32_t> ends(entries);
  std::vector<std::uint32_t> text_of(entries);
  std::vector<std::string> texts;
  std::map<std::string, std::uint32_t> text_index;
  auto intern = [&](const std::string& text) {
    auto [it, inserted] = text_index.emplace(text, static_cast<std::uint32_t>(texts.size()));
    if (inserted) texts.push_back(text);
    return it->second;
  };

  // Ends spread over the whole address space, ascending, the last at the top.
  const std::uint64_t span = (std::uint64_t{1} << 32) / entries;
  std::uint32_t run_left = 0;
  std::uint32_t current = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t base = std::uint64_t{i} * span;
    const std::uint64_t jitter = span > 1 ? random.next() % span : 0;
    ends[i] = i + 1 == entries ? 0xFFFFFFFFu : static_cast<std::uint32_t>(base + jitter);
    if (run_left == 0) {
      current = intern(random_text(random));
      run_left = 1 + random.below(random.below(4) == 0 ? 12 : 3);
    }
    text_of[i] = current;
    --run_left;
  }
  text_of[entries - 1] = intern("保留地址\t20261201\t\t");

  std::vector<std::uint32_t> text_offset(texts.size());
  std::string text_area;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    text_offset[t] = static_cast<std::uint32_t>(text_area.size());
    text_area += texts[t];
  }

  const std::size_t table_end = k17monipdbTableOffset + std::size_t{entries} * k17monipdbEntrySize;
  std::vector<std::uint8_t> image(table_end + text_area.size());
  store_be32(image.data(), k17monipdbHeaderBase + entries * k17monipdbEntrySize);
  std::uint32_t position = 0;
  for (std::uint32_t k = 0; k < 256; ++k) {
    while (position < entries && ends[position] < (k << 24)) ++position;
    store_le32(image.data() + k17monipdbHeaderSize + 4 * k, position);
  }
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::uint8_t* entry = image.data() + k17monipdbTableOffset + std::size_t{i} * k17monipdbEntrySize;
    store_be32(entry, ends[i]);
    store_le24(entry + 4, text_offset[text_of[i]]);
    entry[7] = static_cast<std::uint8_t>(texts[text_of[i]].size());
  }
  std::copy(text_area.begin(), text_area.end(),
            image.begin() + static_cast<std::ptrdiff_t>(table_end));
  return image;
}

}  // namespace ipconv
