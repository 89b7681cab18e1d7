// Reader of IP2Location BIN files (the layout is drawn in
// ip2location_bin_columns.h), over an image it does not own.
//
// What it hands out: the ranges of rows with data, IPv4 then IPv6, each
// with the fields of kIp2lFieldColumns. A text "-" is no text; coordinates
// that are both 0 are none (the vendor's files put 0 where they know no
// place), others come out as the shortest decimal that gives the stored
// f32 back ("22.5431"). The time zone is the file's own text, an offset
// from UTC such as "+08:00". A text that is not UTF-8 is taken as Latin-1,
// as in files from before the vendor used UTF-8.
//
// Rows of the IPv6 part inside ::ffff:0:0/96 are left out: readers answer
// those addresses from the IPv4 part, never from those rows. Rows in
// 2002::/16 and 2001::/32 are handed out as they are, though find answers
// those addresses from the IPv4 part, as the vendor's readers do.
//
// A file comes from outside: the header's counts and bases are checked
// against the size once, at open; every text offset before its text is
// read. The walk visits each row of each part once and reads at most one
// text of up to 256 bytes per column of 4 bytes: at most
// kIp2lBinWorkPerByte bytes of text per byte of the file, and no memory
// beyond one buffer per column. A lookup takes at most 33 steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "address/address.h"
#include "ip2location_bin/ip2location_bin_columns.h"
#include "location/location.h"

namespace ipconv {

// Bytes of text the walk examines per byte of the file, at most: a row of
// 4 bytes per column leads to at most one text per column (the country's
// name standing for the address column's), each of up to 256 bytes and
// examined at most twice (checked, then taken as Latin-1), and the two
// parts of the file may be the same bytes.
inline constexpr std::uint64_t kIp2lBinWorkPerByte = 256 * 2 / kIp2lBinColumnSize * 2;

// Probe scores, on the scale of the list of formats: a header that agrees
// with the size and names it; one that agrees with it, from a file that
// predates the size field.
inline constexpr int kIp2lBinProbeSized = 70;
inline constexpr int kIp2lBinProbeConsistent = 60;

// How well the first `head_size` bytes of a file of `size` bytes read as
// the header of a BIN file whose parts fit the file: 0 when they do not.
int ip2location_bin_probe(const std::uint8_t* head, std::size_t head_size, std::uint64_t size);

// What the header says.
struct Ip2lBinInfo {
  int db_type = 0;
  unsigned columns = 0;
  int year = 0;  // 2000 and the file's two digits
  int month = 0;
  int day = 0;
  std::uint32_t rows4 = 0;  // as the header counts them: the closing row included
  std::uint32_t rows6 = 0;
  bool ipv6 = false;  // an IPv6 file (rows6 > 0)
  bool indexed4 = false;
  bool indexed6 = false;
  unsigned product_code = 0;
  unsigned product_type = 0;
  std::uint32_t size_field = 0;  // the file's size, or 0
  FieldSet fields = 0;           // those the database type holds
};

// The reader. Texts handed out are views of the image or of the reader's
// own buffers, valid until the next call; do not copy a reader while a
// range it handed out is in use.
struct Ip2lBinReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Ip2lBinInfo info;
  std::string error;  // why the walk stopped or a find failed, "" otherwise

  // Parts proven to fit at open: per family (IPv4, IPv6), where the rows
  // begin, how many there are and their size, and where the index is.
  std::size_t rows_at[2] = {0, 0};
  std::uint32_t row_count[2] = {0, 0};
  std::size_t row_size[2] = {0, 0};
  std::size_t index_at[2] = {0, 0};
  bool indexed[2] = {false, false};
  // The text columns read, in row order: where each is after the row's
  // address and the field it gives (the country column gives the code, and
  // the name 3 bytes after it); the coordinates' columns, or -1.
  struct TextColumn {
    std::size_t at;
    Field field;
  };
  std::array<TextColumn, kIp2lColumnKinds> text_columns{};
  unsigned text_column_count = 0;
  int latitude_at = -1;
  int longitude_at = -1;

  // The walk: the family and row next read, and the part of a row after
  // ::ffff:0:0/96 still to hand out.
  unsigned part = 0;
  std::uint32_t row = 0;
  bool rest_pending = false;
  Uint128 rest_start = 0;
  Uint128 rest_end = 0;
  std::uint32_t rest_row = 0;
  bool failed = false;

  // One text per text column, and the country's name last, each cached by
  // its offset.
  struct Text {
    std::uint64_t offset = UINT64_MAX;
    std::string_view view;
    std::string latin1;
  };
  std::array<Text, kIp2lColumnKinds + 1> texts{};
  char latitude[64] = {};
  char longitude[64] = {};
  std::uint64_t work = 0;  // bytes of text examined
};

// Checks the header against the size and sets the reader up; false, with
// `*why`, for a file it cannot read.
bool ip2location_bin_open(const std::uint8_t* data, std::size_t size, Ip2lBinReader* reader,
                          std::string* why);

// The next range with data: IPv4 ranges, then IPv6, in address order.
// False at the end, or when the file breaks (reader->error says why).
bool ip2location_bin_next(Ip2lBinReader* reader, LocationRange* range);

// The range that holds `address`, found as the vendor's readers find it
// (their index, their search, their way with the last address): an IPv6
// address in ::ffff:0:0/96, 2002::/16 or 2001::/32 is looked up in the
// IPv4 part, and `*range` is then an IPv4 range. False where no row holds
// the address, its row has no data, or (reader->error set) the row breaks.
bool ip2location_bin_find(Ip2lBinReader* reader, Family family, Uint128 address,
                          LocationRange* range);

}  // namespace ipconv
