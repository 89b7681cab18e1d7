// Fields from qqwry-style location texts and back, and the country names.
#include "location/place_split.h"

#include <string>
#include <string_view>

#include "location/location_names.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

// The fields of a split as "country|code|region|code|city|district|isp|owner".
std::string fields_line(const SplitPlace& s) {
  std::string line(s.country);
  for (const std::string_view part :
       {s.country_code, s.region, s.region_code, s.city, s.district, s.isp, s.owner}) {
    line += '|';
    line += part;
  }
  return line;
}

struct SplitCase {
  const char* place;
  const char* area;
  const char* fields;  // as fields_line gives them
  bool place_whole;
  bool area_whole;
};

// Forms that real files hold. Each split must give the fields, and compose
// of those fields must give the texts back exactly when the split says it
// is whole.
const SplitCase kSplitCases[] = {
    // Provinces, with a city and a district.
    {"广东省深圳市", "电信", "中国|CN|广东省|CN-GD|深圳市||电信|", true, true},
    {"广东省深圳市南山区", "电信", "中国|CN|广东省|CN-GD|深圳市|南山区|电信|", true, true},
    {"广东深圳", "", "中国|CN|广东|CN-GD|深圳|||", true, true},
    {"湖北省仙桃市", "", "中国|CN|湖北省|CN-HB|仙桃市|||", true, true},
    {"吉林省延边朝鲜族自治州延吉市", "", "中国|CN|吉林省|CN-JL|延边朝鲜族自治州|延吉市||", true,
     true},
    // A city's short name before what no table knows; a shorter city name
    // where that one is followed by a county and the longer is not.
    {"湖北武汉大学", "", "中国|CN|湖北|CN-HB|武汉|||", false, true},
    {"山东枣庄市中区", "", "中国|CN|山东|CN-SD|枣庄|市中区||", true, true},
    {"山东青岛市北区", "", "中国|CN|山东|CN-SD|青岛|市北区||", true, true},
    // Autonomous regions by their short names, an autonomous prefecture by
    // the publisher's "州" form.
    {"广西南宁市", "移动", "中国|CN|广西|CN-GX|南宁市||移动|", true, true},
    {"内蒙古赤峰市", "铁通", "中国|CN|内蒙古|CN-NM|赤峰市||铁通|", true, true},
    {"新疆乌鲁木齐市", "教育网", "中国|CN|新疆|CN-XJ|乌鲁木齐市||教育网|", true, true},
    {"新疆伊犁州", "", "中国|CN|新疆|CN-XJ|伊犁州|||", true, true},
    {"宁夏", "", "中国|CN|宁夏|CN-NX||||", true, true},
    {"西藏拉萨市", "电信", "中国|CN|西藏|CN-XZ|拉萨市||电信|", true, true},
    // Municipalities are their own cities.
    {"北京市", "联通", "中国|CN|北京市|CN-BJ|北京市||联通|", true, true},
    {"北京市海淀区", "联通/北京百度网讯科技有限公司联通节点",
     "中国|CN|北京市|CN-BJ|北京市|海淀区|联通|北京百度网讯科技有限公司联通节点", true, true},
    {"重庆黔江区", "", "中国|CN|重庆|CN-CQ|重庆|黔江区||", true, true},
    // SARs and Taiwan: regions of 中国 with their own country codes.
    {"香港", "阿里云", "中国|HK|香港|CN-HK||||阿里云", true, true},
    {"香港新界荃湾区", "", "中国|HK|香港|CN-HK|新界|荃湾区||", true, true},
    {"澳门", "", "中国|MO|澳门|CN-MO||||", true, true},
    {"台湾省台北市", "中华电信", "中国|TW|台湾省|CN-TW|台北市||中华电信|", true, true},
    // An explicit 中国 before a region, which compose leaves out.
    {"中国广东省", "", "中国|CN|广东省|CN-GD||||", false, true},
    {"中国", "", "中国|CN||||||", true, true},
    // Other countries: a region only where its Chinese name is known.
    {"美国加利福尼亚州圣克拉拉县山景市", "", "美国|US|加利福尼亚州|US-CA||||", false, true},
    {"美国", "", "美国|US||||||", true, true},
    {"日本东京都", "", "日本|JP|东京都|JP-13||||", true, true},
    {"德国萨克森州", "Hetzner", "德国|DE|萨克森州|DE-SN||||Hetzner", true, true},
    {"Japan", "", "Japan|JP||||||", true, true},
    // Parts written apart with en dashes: each its field.
    {"中国–北京–北京–海淀区", "", "中国|CN|北京|CN-BJ|北京|海淀区||", false, true},
    {"中国–香港", "", "中国|HK|香港|CN-HK||||", false, true},
    {"美国–加利福尼亚州–山景城", "", "美国|US|加利福尼亚州|US-CA|山景城|||", false, true},
    {"美国–加州", "", "美国|US|加州|||||", false, true},
    // No country: areas of the world, and the publisher's placeholders.
    {"亚太地区", "", "|||||||", false, true},
    {"欧洲", "", "|||||||", false, true},
    {"CZ88.NET", "", "|||||||", false, true},
    {" CZ88.NET", " CZ88.NET", "|||||||", false, false},
    {"", "", "|||||||", true, true},
    // Carriers: several, a province before one, a suffix, an owner after.
    {"", "电信/联通", "||||||电信/联通|", true, true},
    {"", "广东省深圳市电信", "||||||电信|", true, false},
    {"", "广东电信", "||||||电信|", true, false},
    {"", "电信ADSL", "||||||电信ADSL|", true, true},
    {"", "腾讯云", "|||||||腾讯云", true, true},
    {"", "电信/天翼云计算数据中心", "||||||电信|天翼云计算数据中心", true, true},
    {"", "电信/广东联通/黑龙江省移动", "||||||电信/广东联通/黑龙江省移动|", true, true},
    {"", "电信/广东大学", "||||||电信|广东大学", true, true},
    {"", "联通/", "||||||联通|", true, false},
    {"", "CZ88.NET", "|||||||", true, false},
    {"", "北京百度网讯科技有限公司", "|||||||北京百度网讯科技有限公司", true, true},
    // Bytes that are not UTF-8, or cut inside a character: no name.
    {"\xE5", "\xE7\x94", "|||||||\xE7\x94", false, true},
    {"广东\xFF", "\xFF/电信", "中国|CN|广东|CN-GD||||\xFF/电信", false, true},
    {"\xF0\x9F", "", "|||||||", false, true},
};

TEST(PlaceSplit, RealFormsAndTheirRoundTrip) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(std::string(c.place) + " / " + c.area);
    SplitPlace split;
    const bool found = split_place(c.place, c.area, &split);
    EXPECT_EQ(fields_line(split), c.fields);
    EXPECT_EQ(found, !split.country.empty());
    EXPECT_FALSE(split.not_a_place);
    EXPECT_EQ(split.place_whole, c.place_whole);
    EXPECT_EQ(split.area_whole, c.area_whole);

    Location fields;
    split_place_fill(split, &fields);
    std::string place;
    std::string area;
    compose_place(fields, &place, &area);
    EXPECT_EQ(place == c.place, split.place_whole) << place;
    EXPECT_EQ(area == c.area, split.area_whole) << area;
  }
}

TEST(PlaceSplit, AddressBlocksAreNoPlaces) {
  for (const char* place :
       {"局域网", "本机地址", "保留地址", "IANA保留地址", "IANA", "共享地址", " 局域网"}) {
    SCOPED_TRACE(place);
    SplitPlace split;
    EXPECT_FALSE(split_place(place, "对方和您在同一内部网", &split));
    EXPECT_TRUE(split.not_a_place);
    EXPECT_EQ(fields_line(split), "|||||||对方和您在同一内部网");
    EXPECT_FALSE(split.place_whole);
  }
}

TEST(PlaceSplit, SplitFillsOnlyEmptyFields) {
  SplitPlace split;
  split_place("广东省深圳市", "电信", &split);
  Location location;
  location[Field::kCity] = "Shenzhen";
  split_place_fill(split, &location);
  EXPECT_EQ(location[Field::kCity], "Shenzhen");
  EXPECT_EQ(location[Field::kRegionCode], "CN-GD");
  EXPECT_EQ(location[Field::kIsp], "电信");
}

TEST(ComposePlace, PublishersConvention) {
  struct Case {
    std::initializer_list<std::pair<Field, std::string_view>> fields;
    const char* place;
    const char* area;
  } cases[] = {
      // The texts a record has win, byte for byte.
      {{{Field::kPlace, " 广东省 "}, {Field::kArea, "x"}, {Field::kCountry, "美国"}},
       " 广东省 ",
       "x"},
      {{{Field::kCountry, "中国"},
        {Field::kRegion, "广东省"},
        {Field::kCity, "深圳市"},
        {Field::kIsp, "电信"},
        {Field::kOwner, "某公司"}},
       "广东省深圳市",
       "电信/某公司"},
      {{{Field::kCountry, "中国"}, {Field::kCountryCode, "HK"}, {Field::kRegion, "香港"}},
       "香港",
       ""},
      {{{Field::kCountry, "China"}, {Field::kRegion, "Guangdong"}}, "Guangdong", ""},
      {{{Field::kCountryCode, "CN"}, {Field::kRegion, "广东"}}, "广东", ""},
      {{{Field::kCountryCode, "US"}, {Field::kOwner, "Cogent"}}, "美国", "Cogent"},
      {{{Field::kCountry, "United States"},
        {Field::kRegion, "California"},
        {Field::kCity, "Mountain View"}},
       "United States California Mountain View",
       ""},
      {{{Field::kCountry, "美国"}, {Field::kRegion, "California"}}, "美国California", ""},
      // A municipality's city is left out after it, any other city not.
      {{{Field::kRegion, "北京"}, {Field::kCity, "北京市"}, {Field::kDistrict, "海淀区"}},
       "北京海淀区",
       ""},
      {{{Field::kRegion, "吉林"}, {Field::kCity, "吉林"}}, "吉林吉林", ""},
      {{{Field::kIsp, "电信"}}, "", "电信"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    Location fields;
    for (const auto& [field, text] : c.fields) fields[field] = text;
    std::string place = "stale";
    std::string area = "stale";
    compose_place(fields, &place, &area);
    EXPECT_EQ(place, c.place);
    EXPECT_EQ(area, c.area);
  }
}

TEST(CountryNames, CodesFromNames) {
  const struct {
    const char* name;
    const char* code;
  } cases[] = {
      // Publishers' short forms, official names and English in any case.
      {"美国", "US"},
      {"美利坚合众国", "US"},
      {"United States", "US"},
      {"UNITED STATES OF AMERICA", "US"},
      {" 韩国\t", "KR"},
      {"大韩民国", "KR"},
      {"South Korea", "KR"},
      {"朝鲜", "KP"},
      {"俄罗斯", "RU"},
      {"russia", "RU"},
      {"Russian Federation", "RU"},
      {"越南", "VN"},
      {"Viet Nam", "VN"},
      {"老挝", "LA"},
      {"伊朗", "IR"},
      {"叙利亚", "SY"},
      {"英国", "GB"},
      {"孟加拉国", "BD"},
      {"中国", "CN"},
      {"香港", "HK"},
      {"澳门", "MO"},
      {"台湾", "TW"},
      {"科索沃", "XK"},
      {"Côte d'Ivoire", "CI"},
      // Names of no country: areas, address blocks, codes, parts of names.
      {"亚太地区", ""},
      {"欧洲", ""},
      {"保留地址", ""},
      {"", ""},
      {"US", ""},
      {"美国加州", ""},
      {"美", ""},
      {"CÔTE D'IVOIRE", ""},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(country_code_of_name(c.name), c.code);
  }
}

TEST(CountryNames, NamesFromCodesReadBack) {
  EXPECT_EQ(country_name_of_code("US", NameLanguage::kChinese), "美国");
  EXPECT_EQ(country_name_of_code("us", NameLanguage::kEnglish), "United States");
  EXPECT_EQ(country_name_of_code("KR", NameLanguage::kChinese), "韩国");
  EXPECT_EQ(country_name_of_code("RU", NameLanguage::kEnglish), "Russia");
  EXPECT_EQ(country_name_of_code("TW", NameLanguage::kChinese), "台湾");
  EXPECT_EQ(country_name_of_code("XK", NameLanguage::kEnglish), "Kosovo");
  EXPECT_EQ(country_name_of_code("ZZ", NameLanguage::kChinese), "");
  EXPECT_EQ(country_name_of_code("U", NameLanguage::kChinese), "");
  // Every code's names, in both languages, name it and no other country.
  int codes = 0;
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = 'A'; b <= 'Z'; ++b) {
      const std::string code{a, b};
      for (const NameLanguage language : {NameLanguage::kChinese, NameLanguage::kEnglish}) {
        const std::string_view name = country_name_of_code(code, language);
        if (name.empty()) continue;
        EXPECT_EQ(country_code_of_name(name), code) << name;
        codes += language == NameLanguage::kChinese;
      }
    }
  }
  EXPECT_GE(codes, 249);  // ISO 3166-1's and Kosovo
}

TEST(ChinaNames, EveryProvinceByBothNames) {
  for (std::size_t i = 0; i < kChinaProvinces; ++i) {
    const ChinaProvince& province = china_province(i);
    SCOPED_TRACE(std::string(province.name));
    std::size_t index = kChinaProvinces;
    EXPECT_TRUE(china_province_named(province.name, &index));
    EXPECT_EQ(index, i);
    EXPECT_TRUE(china_province_named(province.short_name, &index));
    EXPECT_EQ(index, i);
    EXPECT_TRUE(province.iso_code.starts_with("CN-"));
    EXPECT_EQ(province.kind == ProvinceKind::kMunicipality, province.municipality != kNoPrefecture);
    if (province.municipality != kNoPrefecture) {
      EXPECT_EQ(china_prefecture(province.municipality).province, i);
      EXPECT_EQ(china_prefecture(province.municipality).kind, PrefectureKind::kMunicipality);
    }
  }
}

}  // namespace
}  // namespace ipconv
