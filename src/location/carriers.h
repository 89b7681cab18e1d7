// Whether a text names a network carrier, as Chinese IP location data names
// them ("电信", "中国联通", "鹏博士宽带", "联通/鹏博士宽带"), so that readers of
// formats that keep the carrier and the owner of a range in one text can
// tell which of the two it is.
#pragma once

#include <string_view>

namespace ipconv {

// True for a carrier's name in one of its composed forms:
//   [province ["省" | "市"]] ["中国"] NAME [SUFFIX]
// where NAME is one of the carriers of the table in carriers.cpp and SUFFIX
// one of "宽带", "网", "BGP", "ADSL", "光纤", "城域网", "骨干网"; and for
// several of those joined by '/' ("联通/鹏博士宽带"). A text that only
// contains a carrier's name ("电信/天翼云计算数据中心", "网宿科技") is not one.
bool is_carrier_name(std::string_view text);

}  // namespace ipconv
