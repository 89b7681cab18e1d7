// Rows of a CSV or TSV stream; the forms read are in the header.
#include "csv/csv_rows.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace ipconv {
namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 16;
constexpr std::size_t kMaxRowSize = std::size_t{32} << 20;

}  // namespace

// The offset, from `at_`, of the first LF at or after `from`, reading more
// input as needed; kNoLineEnd when the input ends first.
std::size_t CsvRows::find_line_end(std::size_t from) {
  for (;;) {
    const std::size_t begin = at_ + from;
    if (begin < filled_) {
      const void* lf = std::memchr(chunk_.data() + begin, '\n', filled_ - begin);
      if (lf != nullptr)
        return static_cast<std::size_t>(static_cast<const char*>(lf) - chunk_.data()) - at_;
    }
    from = filled_ - at_;
    if (at_end_) return kNoLineEnd;
    if (filled_ - at_ >= kMaxRowSize) {
      stopped_ = "a row longer than " + std::to_string(kMaxRowSize >> 20) + " MiB";
      return kNoLineEnd;
    }
    // Keep the unconsumed bytes at the front; a row longer than the chunk
    // makes it grow.
    std::memmove(chunk_.data(), chunk_.data() + at_, filled_ - at_);
    filled_ -= at_;
    at_ = 0;
    if (filled_ == chunk_.size()) {
      chunk_.resize(std::min(2 * chunk_.size(), kMaxRowSize + kChunkSize));
    }
    errno = 0;
    const std::size_t n =
        std::fread(chunk_.data() + filled_, 1, chunk_.size() - filled_, stream_);
    if (n == 0) {
      at_end_ = true;
      if (std::ferror(stream_)) {
        stopped_ = std::string("the input could not be read on (") +
                     (errno != 0 ? std::strerror(errno) : "a read error") + ")";
        return kNoLineEnd;
      }
    }
    filled_ += n;
  }
}

std::string_view CsvRows::field(std::size_t index) const {
  const FieldSpan& f = fields_[index];
  const char* base = f.in_scratch ? scratch_.data() : chunk_.data() + at_;
  return {base + f.offset, f.size};
}

bool CsvRows::peek_line(std::string_view* line) {
  at_ += row_length_;
  row_length_ = 0;
  const std::size_t line_end = find_line_end(0);
  if (!stopped_.empty()) return false;
  *line = std::string_view(chunk_.data() + at_, line_end == kNoLineEnd ? filled_ - at_ : line_end);
  peeked_ = line_end == kNoLineEnd ? line->size() : line->size() + 1;
  return true;
}

void CsvRows::take_line() {
  row_length_ = peeked_;
  ++line_;
}

// Parses the next row in place.
CsvRows::Read CsvRows::next(std::uint64_t* first_line, std::string* why) {
  for (;;) {
    at_ += row_length_;
    row_length_ = 0;
    *first_line = line_;
    std::size_t line_end = find_line_end(0);
    if (!stopped_.empty()) {
      *why = stopped_;
      return Read::kBad;
    }
    std::size_t row_end = line_end == kNoLineEnd ? filled_ - at_ : line_end;
    if (line_end == kNoLineEnd && row_end == 0) return Read::kEnd;
    const auto content_end = [&] {
      return row_end > 0 && chunk_[at_ + row_end - 1] == '\r' ? row_end - 1 : row_end;
    };
    std::size_t end = content_end();
    row_length_ = line_end == kNoLineEnd ? row_end : row_end + 1;
    ++line_;
    if (end == 0) continue;  // a blank line

    fields_.clear();
    scratch_.clear();
    std::size_t i = 0;
    for (;;) {
      const char* row = chunk_.data() + at_;
      if (quoting_ && i < end && row[i] == '"') {
        // A quoted field, up to the quote that is not doubled; it may go on
        // past line ends.
        const std::size_t from = scratch_.size();
        ++i;
        for (;;) {
          row = chunk_.data() + at_;
          const void* quote = std::memchr(row + i, '"', row_end - i);
          if (quote == nullptr) {
            if (line_end == kNoLineEnd) {
              *why = "a quote left open";
              return Read::kBad;
            }
            scratch_.append(row + i, row_end + 1 - i);  // with its line end
            i = row_end + 1;
            line_end = find_line_end(i);
            if (!stopped_.empty()) {
              *why = stopped_;
              return Read::kBad;
            }
            row_end = line_end == kNoLineEnd ? filled_ - at_ : line_end;
            end = content_end();
            row_length_ = line_end == kNoLineEnd ? row_end : row_end + 1;
            ++line_;
            continue;
          }
          const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(quote) - row);
          scratch_.append(row + i, q - i);
          if (q + 1 < row_end && row[q + 1] == '"') {
            scratch_ += '"';
            i = q + 2;
            continue;
          }
          i = q + 1;
          break;
        }
        fields_.push_back({from, scratch_.size() - from, true});
        if (i < end && row[i] != separator_) {
          *why = "text after a closing quote";
          return Read::kBad;
        }
      } else {
        // Fields are short: a plain loop beats a call per field.
        std::size_t stop = i;
        while (stop < end && row[stop] != separator_) ++stop;
        fields_.push_back({i, stop - i, false});
        i = stop;
      }
      if (i >= end) return Read::kRow;
      ++i;             // the separator
      if (i == end) {  // an empty last field
        fields_.push_back({i, 0, false});
        return Read::kRow;
      }
    }
  }
}

std::string csv_header_name(std::string_view field, bool quoting) {
  const auto is_space = [](char c) { return c == ' '; };
  while (!field.empty() && is_space(field.front())) field.remove_prefix(1);
  while (!field.empty() && is_space(field.back())) field.remove_suffix(1);
  std::string name;
  if (quoting && field.size() >= 2 && field.front() == '"' && field.back() == '"') {
    field = field.substr(1, field.size() - 2);
    for (std::size_t i = 0; i < field.size(); ++i) {
      name += field[i];
      if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"') ++i;
    }
  } else {
    name.assign(field);
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace ipconv
