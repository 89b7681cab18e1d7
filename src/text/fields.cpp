// Field choice and templates of locations kept as one text of fields.
#include "text/fields.h"

#include <algorithm>

#include "text/codepage.h"

namespace ipconv {
namespace {

// The text of the fields `indexes` of `fields`, the non-empty ones joined.
void joined(const std::vector<std::string_view>& fields, const std::vector<std::size_t>& indexes,
            const std::string& join, std::string* out) {
  out->clear();
  bool any = false;
  for (const std::size_t i : indexes) {
    if (i >= fields.size() || fields[i].empty()) continue;
    if (any) *out += join;
    *out += fields[i];
    any = true;
  }
}

}  // namespace

bool field_numbers_of(const std::vector<std::string>& numbers, std::vector<std::size_t>* indexes,
                      std::string* error) {
  indexes->clear();
  for (const std::string& number : numbers) {
    std::size_t value = 0;
    bool ok = !number.empty() && number.size() <= 4;
    for (const char c : number) {
      ok = ok && c >= '0' && c <= '9';
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!ok || value == 0) {
      *error = "\"" + number + "\" is not a field number (1 for the first field)";
      return false;
    }
    indexes->push_back(value - 1);
  }
  return true;
}

TextFault text_fault(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return TextFault::kNul;
  return utf8_is_well_formed(text) ? TextFault::kNone : TextFault::kNotUtf8;
}

void choose_fields(std::string_view text, char separator, const FieldChoice& choice,
                   std::string* country, std::string* area) {
  // Only the fields some choice names are split off.
  std::size_t wanted = 0;
  for (const auto* list : {&choice.country, &choice.area}) {
    for (const std::size_t i : *list) wanted = std::max(wanted, i + 1);
  }
  std::vector<std::string_view> fields;
  // A text of n bytes has at most n + 1 fields, whatever index is asked for.
  fields.reserve(std::min(wanted, text.size() + 1));
  while (fields.size() < wanted) {
    const std::size_t cut = text.find(separator);
    fields.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  joined(fields, choice.country, choice.join, country);
  joined(fields, choice.area, choice.join, area);
}

std::size_t ChosenTexts::slot_of(std::uint64_t key) const {
  const std::size_t mask = made_.size() - 1;
  std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  while (made_[slot].first != 0 && made_[slot].first != key + 1) slot = (slot + 1) & mask;
  return slot;
}

ChosenTexts::Result ChosenTexts::texts(std::uint64_t key, std::string_view text,
                                       const char** country, const char** area,
                                       std::uint32_t* pair_number) {
  if (made_.empty()) made_.resize(1024);
  std::size_t slot = slot_of(key);
  if (made_[slot].first == key + 1) {
    *pair_number = made_[slot].second;
    *country = pairs_.first_c_str(made_[slot].second);
    *area = pairs_.second_c_str(made_[slot].second);
    return Result::kMade;
  }
  // Each place's bytes are checked and split once: a file that names many
  // overlapping places would make the work grow past its size.
  used_ += text.size() + 1;
  if (used_ > budget_) return Result::kOverBudget;
  switch (text_fault(text)) {
    case TextFault::kNone:
      break;
    case TextFault::kNotUtf8:
      return Result::kNotUtf8;
    case TextFault::kNul:
      return Result::kHoldsNul;
  }
  choose_fields(text, separator_, choice_, &country_, &area_);
  const std::uint32_t pair = pairs_.intern(country_, area_);
  if (2 * (made_count_ + 1) > made_.size()) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> old(2 * made_.size());
    old.swap(made_);
    for (const auto& entry : old) {
      if (entry.first != 0) made_[slot_of(entry.first - 1)] = entry;
    }
    slot = slot_of(key);
  }
  made_[slot] = {key + 1, pair};
  ++made_count_;
  *pair_number = pair;
  *country = pairs_.first_c_str(pair);
  *area = pairs_.second_c_str(pair);
  return Result::kMade;
}

bool FieldTemplate::parse(std::string_view text, std::string* error, char separator) {
  pieces_.clear();
  fields_ = 0;
  std::string literal;
  const auto flush = [&] {
    if (!literal.empty()) pieces_.push_back({true, false, Field::kCountry, std::move(literal)});
    literal.clear();
  };
  bool part_start = true;  // at the start of the text or just after a separator
  while (!text.empty()) {
    if (text[0] != '{') {
      part_start = text[0] == separator;
      literal += text[0];
      text.remove_prefix(1);
      continue;
    }
    const std::size_t close = text.find('}');
    if (close == std::string_view::npos) {
      *error = "in the template, a \"{\" is not closed";
      return false;
    }
    const std::string_view name = text.substr(1, close - 1);
    Field field;
    if (!field_of_name(name, &field)) {
      *error = "in the template, \"{" + std::string(name) + "}\" names no field (";
      for (std::size_t i = 0; i < kFieldCount; ++i) {
        *error += (i == 0 ? "" : ", ") + std::string(kFieldNames[i]);
      }
      *error += ")";
      return false;
    }
    text.remove_prefix(close + 1);
    const bool whole = part_start && (text.empty() || text[0] == separator);
    flush();
    pieces_.push_back({false, whole, field, {}});
    fields_ |= field_bit(field);
    part_start = false;
  }
  flush();
  return true;
}

void FieldTemplate::apply(const Location& location, std::string* out) const {
  out->clear();
  for (const Piece& piece : pieces_) {
    if (piece.literal) {
      *out += piece.text;
      continue;
    }
    const std::string_view text = location[piece.field];
    if (text.empty() && piece.whole) {
      *out += '0';
    } else {
      *out += text;
    }
  }
}

bool FieldTemplate::holds(const Location& location, char c, Field* field) const {
  for (const Piece& piece : pieces_) {
    if (!piece.literal && location[piece.field].find(c) != std::string_view::npos) {
      *field = piece.field;
      return true;
    }
  }
  return false;
}

}  // namespace ipconv
