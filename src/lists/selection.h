// Which ranges a list holds: terms "FIELD=VALUE[,VALUE...]" that each name a
// location field and the values it may have. A range is chosen when every
// select term holds for its location and no exclude term does; without
// select terms, every range that has a location is chosen. Values compare
// byte for byte, as the inputs give them (UTF-8).
//
// In a term's text a comma separates values and a backslash takes the next
// character as it is, so "country=Korea\, Republic of" is one value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "location/location.h"
#include "text/text.h"

namespace ipconv {

struct SelectionTerm {
  Field field = Field::kCountryCode;
  std::vector<std::string> values;  // none empty
};

struct Selection {
  std::vector<SelectionTerm> select;   // all must hold
  std::vector<SelectionTerm> exclude;  // none may hold
};

// The names of the location fields, apart by ", ", for messages.
std::string field_names_text();

// Parses "FIELD=VALUE[,VALUE...]". False, with `*error`, for a field
// outside the vocabulary (the message lists them), a missing '=', an empty
// value or a backslash at the end.
bool selection_term_parse(std::string_view text, SelectionTerm* term, std::string* error);

inline bool selection_term_holds(const SelectionTerm& term, const Location& location) {
  const std::string_view value = location[term.field];
  for (const std::string& wanted : term.values) {
    if (value == wanted) return true;
  }
  return false;
}

inline bool selection_matches(const Selection& selection, const Location& location) {
  if (selection.select.empty() && location.empty()) return false;
  for (const SelectionTerm& term : selection.select) {
    if (!selection_term_holds(term, location)) return false;
  }
  for (const SelectionTerm& term : selection.exclude) {
    if (selection_term_holds(term, location)) return false;
  }
  return true;
}

// A name for a list from its select terms: their values in lower case,
// joined by '_' ("country_code=CN,HK" gives "cn_hk"); "all" without select
// terms; empty when a value holds anything but ASCII letters and digits
// (the list then needs a name given).
std::string selection_default_name(const Selection& selection);

// How often each value of the fields the select terms name occurs in the
// inputs, for telling a user whose selection matched nothing what the
// fields hold instead. Values are copied: it outlives the inputs.
struct FieldTally {
  FieldSet fields = 0;
  StringMap<std::uint64_t> counts[kFieldCount];  // per field, each value seen and how often
};

// A tally of the fields `selection`'s select terms name.
FieldTally field_tally_for(const Selection& selection);
// Counts `location` `times` times (a location that `times` ranges have).
void field_tally_add(FieldTally* tally, const Location& location, std::uint64_t times = 1);

// The `limit` most frequent values of `field`, most frequent first (equal
// counts in the order of their values).
std::vector<std::pair<std::string, std::uint64_t>> field_tally_top(const FieldTally& tally,
                                                                   Field field, std::size_t limit);

// The message for a selection that matched no range, naming each select
// term's field with its most frequent values in the inputs:
//   no range matches country_code=XX; country_code's most frequent values:
//   CN (1200), US (900), JP (400), ...
std::string selection_nothing_message(const Selection& selection, const FieldTally& tally);

// "country_code=CN,HK", with commas and backslashes in values escaped.
std::string selection_term_text(const SelectionTerm& term);

}  // namespace ipconv
