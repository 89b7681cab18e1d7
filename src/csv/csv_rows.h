// Rows of a CSV or TSV stream, parsed in place as the input comes: CSV
// (RFC 4180) fields apart by commas, a field in double quotes may hold
// commas, line breaks and doubled quotes; TSV fields apart by TABs, no
// quoting. Lines end in LF or CR LF; blank lines are skipped. A row may not
// be longer than 32 MiB, so that one endless line cannot take all memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ipconv {

class CsvRows {
 public:
  enum class Read { kRow, kEnd, kBad };

  // Rows of `stream` (not owned), comma-separated until said otherwise.
  explicit CsvRows(std::FILE* stream) : stream_(stream) {}

  void set_separator(char separator) {
    separator_ = separator;
    quoting_ = separator == ',';
  }
  char separator() const { return separator_; }
  bool quoting() const { return quoting_; }

  // The next line as it is, without its LF, and not consumed; false when
  // the input could not be read as far (stopped() says why).
  bool peek_line(std::string_view* line);
  // Consumes the line peek_line gave (a header line).
  void take_line();

  // Parses the next row; `*first_line` is the number of the line where it
  // begins. kBad with `*why`.
  Read next(std::uint64_t* first_line, std::string* why);
  // The fields of the row `next` gave, valid until the next call.
  std::size_t size() const { return fields_.size(); }
  std::string_view field(std::size_t index) const;

  // Why the input stopped before its end ("" while it has not).
  const std::string& stopped() const { return stopped_; }

 private:
  struct FieldSpan {
    std::size_t offset;  // from the row's start, or in the scratch
    std::size_t size;
    bool in_scratch;  // a quoted field, its quotes undoubled
  };
  static constexpr std::size_t kNoLineEnd = static_cast<std::size_t>(-1);

  std::size_t find_line_end(std::size_t from);

  std::FILE* stream_;
  char separator_ = ',';
  bool quoting_ = true;
  // The bytes from `at_` to `filled_` are read and not yet consumed; a row
  // is parsed in place from `at_`.
  std::vector<char> chunk_ = std::vector<char>(std::size_t{1} << 16);
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  bool at_end_ = false;
  std::size_t row_length_ = 0;  // of the row at `at_`, consumed by the next read
  std::size_t peeked_ = 0;      // the length, line end included, of the line peeked
  std::uint64_t line_ = 1;      // where the next row begins
  std::string stopped_;
  std::vector<FieldSpan> fields_;
  std::string scratch_;
};

// A header name as it is meant: without the quotes a CSV writer may put
// around it (a doubled quote inside stands for one), without the spaces
// around it, in lower case.
std::string csv_header_name(std::string_view field, bool quoting);

// A UTF-8 byte order mark, which may open a file.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace ipconv
