// Carrier names; the grammar of their composed forms is in the header.
#include "location/carriers.h"

#include <algorithm>
#include <array>

namespace ipconv {
namespace {

// The carriers as Chinese IP location data (the CZDB files' texts after
// the place, qqwry.dat's area texts) name them: the state carriers, past
// and present (电信, 联通, 移动, 铁通, 网通, 吉通, 卫通, and 中华电信 of
// Taiwan), the research and education networks (CERNET 教育网, CSTNET
// 科技网), the cable operators (广电, 有线, 歌华有线, 华数, 有线通, 天威)
// and the large broadband resellers (长城宽带, 鹏博士, 方正宽带, 艾普宽带,
// 宽带通, 电信通). Sorted by their UTF-8 bytes.
constexpr std::array<std::string_view, 23> kCarriers = {
    "中华电信", "中移铁通", "华数", "卫通",     "吉通",     "天威",     "宽带通", "广电",
    "教育网",   "方正宽带", "有线", "有线通",   "歌华有线", "电信",     "电信通", "科技网",
    "移动",     "网通",     "联通", "艾普宽带", "铁通",     "长城宽带", "鹏博士",
};

// What may follow a carrier's name.
constexpr std::array<std::string_view, 8> kSuffixes = {
    "ADSL", "BGP", "CDMA", "光纤", "城域网", "宽带", "网", "骨干网",
};

// The provinces and regions, by the short names that go before a
// carrier's ("广东电信", "江苏有线").
constexpr std::array<std::string_view, 34> kProvinces = {
    "上海", "云南", "内蒙古", "北京", "台湾", "吉林", "四川",   "天津", "宁夏",
    "安徽", "山东", "山西",   "广东", "广西", "新疆", "江苏",   "江西", "河北",
    "河南", "浙江", "海南",   "湖北", "湖南", "澳门", "甘肃",   "福建", "西藏",
    "贵州", "辽宁", "重庆",   "陕西", "青海", "香港", "黑龙江",
};

static_assert(std::is_sorted(kCarriers.begin(), kCarriers.end()));
static_assert(std::is_sorted(kSuffixes.begin(), kSuffixes.end()));
static_assert(std::is_sorted(kProvinces.begin(), kProvinces.end()));
static_assert(std::all_of(kProvinces.begin(), kProvinces.end(), [](std::string_view name) {
  return name.size() == 6 || name.size() == 9;
}));

bool strip_prefix(std::string_view* text, std::string_view prefix) {
  if (!text->starts_with(prefix)) return false;
  text->remove_prefix(prefix.size());
  return true;
}

// ["中国"] NAME [SUFFIX], exactly. Only the names that begin with the
// text's first three bytes can match, and they sort together.
bool is_named_carrier(std::string_view text) {
  strip_prefix(&text, "中国");
  const std::string_view first = text.substr(0, 3);
  for (auto it = std::lower_bound(kCarriers.begin(), kCarriers.end(), first);
       it != kCarriers.end() && it->starts_with(first); ++it) {
    std::string_view rest = text;
    if (!strip_prefix(&rest, *it)) continue;
    if (rest.empty()) return true;
    if (std::find(kSuffixes.begin(), kSuffixes.end(), rest) != kSuffixes.end()) return true;
  }
  return false;
}

// One carrier, with or without a province before it. A province's short
// name is two or three characters of three bytes: two binary searches find
// it, where trying each of them cost most of a call.
bool is_one_carrier(std::string_view text) {
  if (is_named_carrier(text)) return true;
  for (const std::size_t length : {std::size_t{6}, std::size_t{9}}) {
    if (text.size() < length ||
        !std::binary_search(kProvinces.begin(), kProvinces.end(), text.substr(0, length))) {
      continue;
    }
    std::string_view rest = text.substr(length);
    if (!strip_prefix(&rest, "省")) strip_prefix(&rest, "市");
    if (is_named_carrier(rest)) return true;
  }
  return false;
}

}  // namespace

bool is_carrier_name(std::string_view text) {
  for (;;) {
    const std::size_t slash = text.find('/');
    if (!is_one_carrier(text.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    text.remove_prefix(slash + 1);
  }
}

}  // namespace ipconv
