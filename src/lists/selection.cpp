// Selection terms: parsing, the default list name, and the tally of values
// for a selection that matched nothing.
#include "lists/selection.h"

#include <algorithm>

namespace ipconv {

namespace {

// How many values the "matched nothing" message names per field.
constexpr std::size_t kValuesNamed = 8;

}  // namespace

std::string field_names_text() {
  std::string names;
  for (const std::string_view name : kFieldNames) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

bool selection_term_parse(std::string_view text, SelectionTerm* term, std::string* error) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    *error = "\"" + std::string(text) + "\" is not FIELD=VALUE[,VALUE...]";
    return false;
  }
  const std::string_view name = text.substr(0, equals);
  SelectionTerm parsed;
  if (!field_of_name(name, &parsed.field)) {
    *error = "no location field is called \"" + std::string(name) +
             "\"; the fields are: " + field_names_text();
    return false;
  }
  std::string value;
  bool escaped = false;
  const auto end_value = [&]() {
    if (value.empty()) {
      *error = "\"" + std::string(text) + "\" has an empty value";
      return false;
    }
    parsed.values.push_back(std::move(value));
    value.clear();
    return true;
  };
  for (const char c : text.substr(equals + 1)) {
    if (escaped) {
      value += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == ',') {
      if (!end_value()) return false;
    } else {
      value += c;
    }
  }
  if (escaped) {
    *error = "\"" + std::string(text) + "\" ends in a backslash that escapes nothing";
    return false;
  }
  if (!end_value()) return false;
  *term = std::move(parsed);
  return true;
}

std::string selection_default_name(const Selection& selection) {
  if (selection.select.empty()) return "all";
  std::string name;
  for (const SelectionTerm& term : selection.select) {
    for (const std::string& value : term.values) {
      if (!name.empty()) name += '_';
      for (const char c : value) {
        if (c >= 'A' && c <= 'Z') {
          name += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
          name += c;
        } else {
          return "";
        }
      }
    }
  }
  return name;
}

FieldTally field_tally_for(const Selection& selection) {
  FieldTally tally;
  for (const SelectionTerm& term : selection.select) tally.fields |= field_bit(term.field);
  return tally;
}

void field_tally_add(FieldTally* tally, const Location& location, std::uint64_t times) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if ((tally->fields & (FieldSet{1} << i)) == 0 || location.text[i].empty()) continue;
    StringMap<std::uint64_t>& counts = tally->counts[i];
    const auto found = counts.find(location.text[i]);
    if (found != counts.end()) {
      found->second += times;
    } else {
      counts.emplace(std::string(location.text[i]), times);
    }
  }
}

std::vector<std::pair<std::string, std::uint64_t>> field_tally_top(const FieldTally& tally,
                                                                   Field field, std::size_t limit) {
  const StringMap<std::uint64_t>& counts = tally.counts[field_index(field)];
  std::vector<std::pair<std::string, std::uint64_t>> top(counts.begin(), counts.end());
  const auto before = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  const std::size_t kept = std::min(limit, top.size());
  std::partial_sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(kept), top.end(),
                    before);
  top.resize(kept);
  return top;
}

std::string selection_term_text(const SelectionTerm& term) {
  std::string text(field_name(term.field));
  text += '=';
  for (std::size_t i = 0; i < term.values.size(); ++i) {
    if (i > 0) text += ',';
    for (const char c : term.values[i]) {
      if (c == ',' || c == '\\') text += '\\';
      text += c;
    }
  }
  return text;
}

std::string selection_nothing_message(const Selection& selection, const FieldTally& tally) {
  std::string message = selection.select.empty() ? "no range has a location" : "no range matches";
  for (std::size_t i = 0; i < selection.select.size(); ++i) {
    message += i == 0 ? " " : " and ";
    message += selection_term_text(selection.select[i]);
  }
  for (std::size_t i = 0; i < selection.exclude.size(); ++i) {
    message += i == 0 ? " but those with " : " or ";
    message += selection_term_text(selection.exclude[i]);
  }
  FieldSet named = 0;
  for (const SelectionTerm& term : selection.select) {
    if ((named & field_bit(term.field)) != 0) continue;
    named |= field_bit(term.field);
    const auto top = field_tally_top(tally, term.field, kValuesNamed);
    message += "; ";
    message += field_name(term.field);
    if (top.empty()) {
      message += " is empty in every range";
      continue;
    }
    message += "'s most frequent values: ";
    for (std::size_t i = 0; i < top.size(); ++i) {
      if (i > 0) message += ", ";
      message += top[i].first + " (" + std::to_string(top[i].second) + ")";
    }
  }
  return message;
}

}  // namespace ipconv
