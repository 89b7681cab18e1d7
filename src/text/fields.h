// Locations kept as one text of fields apart by a separator ('|' in
// ip2region's regions, TAB in the data of .ipdb and .datx files): which
// fields become the country and area texts when such a file is read, and
// the template that arranges a location's fields into one text when one is
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "location/location.h"
#include "text/text_pairs.h"

namespace ipconv {

// Fields by their index from 0. Of several, the non-empty ones are joined
// by `join`; a field the text does not have is empty.
struct FieldChoice {
  std::vector<std::size_t> country;
  std::vector<std::size_t> area;
  std::string join;
};

// Field numbers from 1 ("1", "3+4" split at '+') as indexes; false, with
// `*error`, for anything else.
bool field_numbers_of(const std::vector<std::string>& numbers, std::vector<std::size_t>* indexes,
                      std::string* error);

// Why a text from a file cannot be handed out as it is: bytes that are not
// UTF-8, or a NUL, which would cut the C string it becomes short. Every
// reader of UTF-8 texts refuses both, through this one test.
enum class TextFault { kNone, kNotUtf8, kNul };
TextFault text_fault(std::string_view text);

// The country and area texts of `text`.
void choose_fields(std::string_view text, char separator, const FieldChoice& choice,
                   std::string* country, std::string* area);

// The chosen texts of the field texts a file holds, made once for each
// place (`key`) the file holds one at and kept while the reader lives. A
// file names the same place from many ranges; the texts made, and the
// bytes checked, grow with the distinct places only, up to `budget` bytes.
class ChosenTexts {
 public:
  ChosenTexts(FieldChoice choice, char separator, std::uint64_t budget)
      : choice_(std::move(choice)), separator_(separator), budget_(budget) {}

  enum class Result { kMade, kNotUtf8, kHoldsNul, kOverBudget };
  // The texts of `text`, which must be UTF-8 without a NUL (text_fault);
  // C strings that live as long as this object. `*pair` gets their number,
  // the same for the same texts: a key that spares a consumer comparing
  // or hashing them again (IpRecord's text_key).
  Result texts(std::uint64_t key, std::string_view text, const char** country, const char** area,
               std::uint32_t* pair);

 private:
  FieldChoice choice_;
  char separator_;
  std::uint64_t budget_;
  std::uint64_t used_ = 0;
  TextPairs pairs_;
  // key + 1 -> pair, open addressing, at most half full (0: an empty slot).
  std::vector<std::pair<std::uint64_t, std::uint32_t>> made_;
  std::size_t made_count_ = 0;
  std::string country_, area_;

  std::size_t slot_of(std::uint64_t key) const;
};

// A template that arranges a location's fields into one text: "{NAME}"
// stands for the field of the vocabulary named NAME ("{country}", "{city}",
// "{place}" for the first of two texts, ...), anything else is written as
// it is ("{country}|{region}|{city}|{isp}|{country_code}"). A field that
// is the whole of one part between separators is written "0" when it is
// empty, as ip2region's regions have it; one inside a longer part, as it
// is.
class FieldTemplate {
 public:
  // False, with `*error`, for a "{...}" that names no field or an unclosed
  // '{'.
  bool parse(std::string_view text, std::string* error, char separator = '|');
  void apply(const Location& location, std::string* out) const;
  // The fields it writes.
  FieldSet fields() const { return fields_; }
  // Whether a field it writes of `location` holds `c` (the separator of the
  // fields, which would move the fields a reader finds); the first such
  // field in `*field`.
  bool holds(const Location& location, char c, Field* field) const;

 private:
  struct Piece {
    bool literal;
    bool whole;  // a field that is a whole part
    Field field;
    std::string text;
  };
  std::vector<Piece> pieces_;
  FieldSet fields_ = 0;
};

}  // namespace ipconv
