// Reader of IP2Location BIN files; what it hands out is told in the header.
#include "ip2location_bin/ip2location_bin_reader.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "address/address_bytes.h"
#include "base/bytes.h"
#include "text/codepage.h"

namespace ipconv {
namespace {

constexpr unsigned kIpv4 = 0;
constexpr unsigned kIpv6 = 1;

Uint128 part_max(unsigned part) { return part == kIpv4 ? Uint128{UINT32_MAX} : kUint128Max; }

bool fail(Ip2lBinReader* r, std::string why) {
  if (r->error.empty()) r->error = std::move(why);
  r->failed = true;
  return false;
}

// The byte offset (from 0) that a base counting from 1 names; false for 0.
bool offset_of_base(std::uint32_t base, std::size_t* offset) {
  if (base == 0) return false;
  *offset = base - 1;
  return true;
}

// The header's fields, checked against one another and the size; false,
// with `*why`, when they do not agree. `data` holds the file's first
// `head_size` bytes; the file has `size`. The bases of the rows and of the
// indexes, per family, go to `bases` and `indexes`.
bool read_header(const std::uint8_t* data, std::size_t head_size, std::uint64_t size,
                 Ip2lBinInfo* info, std::uint32_t bases[2], std::uint32_t indexes[2],
                 std::string* why) {
  // The fields in the order they are stored.
  ByteReader h(data, head_size);
  info->db_type = h.u8();
  info->columns = h.u8();
  info->year = 2000 + h.u8();
  info->month = h.u8();
  info->day = h.u8();
  info->rows4 = h.le32();
  bases[kIpv4] = h.le32();
  info->rows6 = h.le32();
  bases[kIpv6] = h.le32();
  indexes[kIpv4] = h.le32();
  indexes[kIpv6] = h.le32();
  info->product_code = h.u8();
  info->product_type = h.u8();
  info->size_field = h.le32();
  info->ipv6 = info->rows6 != 0;
  if (!h.seek(kIp2lBinHeaderSize) || size < kIp2lBinHeaderSize) {
    *why = "shorter than the 64-byte header of a BIN file";
    return false;
  }
  if (info->db_type < 1 || info->db_type > kIp2lBinTypeMax) {
    *why = "database type " + std::to_string(info->db_type) + ", not one of DB1 to DB26";
    return false;
  }
  const unsigned needed = ip2l_bin_columns(info->db_type);
  // DB26 files from before the AS's domain, usage type and CIDR stop at the AS.
  const unsigned least =
      info->db_type == kIp2lBinTypeMax ? ip2l_bin_column(26, Ip2lColumn::kAs) : needed;
  if (info->columns < least) {
    *why = std::to_string(info->columns) + " columns, fewer than the " + std::to_string(least) +
           " of DB" + std::to_string(info->db_type);
    return false;
  }
  if (info->month < 1 || info->month > 12 || info->day < 1 || info->day > 31) {
    *why = "a date that is none (month " + std::to_string(info->month) + ", day " +
           std::to_string(info->day) + ")";
    return false;
  }
  if (info->product_code == kIp2lBinProductProxy) {
    *why = "an IP2Proxy file (product code 2), not a location database";
    return false;
  }
  if (info->product_code != 0 && info->product_code != kIp2lBinProductLocation) {
    *why = "product code " + std::to_string(info->product_code) + ", not IP2Location's 1";
    return false;
  }
  if (info->size_field != 0 && info->size_field != size) {
    *why = "a size of " + std::to_string(info->size_field) + " bytes in its header, but " +
           std::to_string(size) + " bytes";
    return false;
  }
  const std::uint32_t counts[2] = {info->rows4, info->rows6};
  const char* const names[2] = {"IPv4", "IPv6"};
  if (info->rows4 == 0) {
    *why = "no IPv4 rows";
    return false;
  }
  for (unsigned part = kIpv4; part <= kIpv6; ++part) {
    if (counts[part] == 0) continue;
    std::size_t at;
    if (!offset_of_base(bases[part], &at) || at < kIp2lBinHeaderSize) {
      *why = std::string("its ") + names[part] + " rows inside its header";
      return false;
    }
    const Family family = part == kIpv4 ? Family::kIpv4 : Family::kIpv6;
    if (!items_fit(at, counts[part], ip2l_bin_row_size(family, info->columns), size)) {
      *why = std::to_string(counts[part]) + " " + names[part] + " rows past the end of the file";
      return false;
    }
    if (indexes[part] != 0) {
      std::size_t index_at;
      offset_of_base(indexes[part], &index_at);
      if (!items_fit(index_at, kIp2lBinIndexEntries, kIp2lBinIndexEntrySize, size)) {
        *why = std::string("an ") + names[part] + " index past the end of the file";
        return false;
      }
    }
  }
  info->indexed4 = indexes[kIpv4] != 0;
  info->indexed6 = info->ipv6 && indexes[kIpv6] != 0;
  // Readers find the IPv6 index right after the IPv4 one, not at its base.
  if (info->indexed6) {
    std::size_t index_at;
    if (!offset_of_base(indexes[kIpv4], &index_at)) {
      *why = "an IPv6 index without an IPv4 index";
      return false;
    }
    if (!items_fit(index_at, 2 * kIp2lBinIndexEntries, kIp2lBinIndexEntrySize, size)) {
      *why = "an IPv6 index past the end of the file";
      return false;
    }
  }
  info->fields = ip2l_bin_type_fields(info->db_type);
  return true;
}

// Rows are read unchecked: read_header found that all of them lie in the
// file, and callers ask for rows below the count.
Uint128 row_address(const Ip2lBinReader* r, unsigned part, std::uint32_t row) {
  const std::uint8_t* p = r->data + r->rows_at[part] + std::size_t{row} * r->row_size[part];
  return part == kIpv4 ? Uint128{load_le32(p)} : load_le128(p);
}

// The text at `offset` into the slot, as UTF-8; "-" gives "".
bool read_text(Ip2lBinReader* r, Ip2lBinReader::Text* slot, std::uint64_t offset) {
  if (slot->offset == offset) return true;
  ByteReader in(r->data, r->size, offset);
  const std::size_t length = in.u8();
  if (!in.ok) {
    return fail(r, "a text at byte " + std::to_string(offset) + ", past the end of the file");
  }
  const std::string_view text = in.text(length);
  if (!in.ok) {
    return fail(r, "a text at byte " + std::to_string(offset) + " that runs past the end");
  }
  r->work += length;
  slot->offset = offset;
  if (text == "-") {
    slot->view = {};
  } else if (utf8_is_well_formed(text)) {
    slot->view = text;
  } else {
    r->work += length;
    slot->latin1.clear();
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        slot->latin1 += c;
      } else {
        slot->latin1 += static_cast<char>(0xC0 | (byte >> 6));
        slot->latin1 += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
    slot->view = slot->latin1;
  }
  return true;
}

// The coordinate as the shortest decimal that gives the f32 back.
std::string_view coordinate_text(float value, char* buffer, std::size_t size) {
  const auto [end, failed] = std::to_chars(buffer, buffer + size, value, std::chars_format::fixed);
  if (failed != std::errc()) return {};
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

// The location of a row of `part`; false when a text breaks.
bool read_location(Ip2lBinReader* r, unsigned part, std::uint32_t row, Location* location) {
  *location = Location{};
  // The row lies in the file (row_address), and its columns in the row.
  const std::uint8_t* p = r->data + r->rows_at[part] + std::size_t{row} * r->row_size[part] +
                          (part == kIpv4 ? 4 : kIp2lBinAddressSize6);
  for (unsigned i = 0; i < r->text_column_count; ++i) {
    const Ip2lBinReader::TextColumn& c = r->text_columns[i];
    const std::uint32_t offset = load_le32(p + c.at);
    if (!read_text(r, &r->texts[i], offset)) return false;
    (*location)[c.field] = r->texts[i].view;
    if (c.field == Field::kCountryCode) {
      Ip2lBinReader::Text* name = &r->texts[kIp2lColumnKinds];
      if (!read_text(r, name, std::uint64_t{offset} + kIp2lBinCountryCodeSize)) return false;
      (*location)[Field::kCountry] = name->view;
    }
  }
  if (r->latitude_at >= 0 && r->longitude_at >= 0) {
    const float latitude = std::bit_cast<float>(load_le32(p + r->latitude_at));
    const float longitude = std::bit_cast<float>(load_le32(p + r->longitude_at));
    if (std::isfinite(latitude) && std::isfinite(longitude) && (latitude != 0 || longitude != 0)) {
      (*location)[Field::kLatitude] = coordinate_text(latitude, r->latitude, sizeof r->latitude);
      (*location)[Field::kLongitude] =
          coordinate_text(longitude, r->longitude, sizeof r->longitude);
    }
  }
  return true;
}

}  // namespace

int ip2location_bin_probe(const std::uint8_t* head, std::size_t head_size, std::uint64_t size) {
  Ip2lBinInfo info;
  std::uint32_t bases[2], indexes[2];
  std::string why;
  if (!read_header(head, head_size, size, &info, bases, indexes, &why)) return 0;
  return info.size_field == size ? kIp2lBinProbeSized : kIp2lBinProbeConsistent;
}

bool ip2location_bin_open(const std::uint8_t* data, std::size_t size, Ip2lBinReader* reader,
                          std::string* why) {
  *reader = Ip2lBinReader{};
  reader->data = data;
  reader->size = size;
  std::uint32_t bases[2], indexes[2];
  if (!read_header(data, size, size, &reader->info, bases, indexes, why)) return false;
  const Ip2lBinInfo& info = reader->info;
  for (unsigned part = kIpv4; part <= kIpv6; ++part) {
    reader->row_count[part] = part == kIpv4 ? info.rows4 : info.rows6;
    if (reader->row_count[part] == 0) continue;
    offset_of_base(bases[part], &reader->rows_at[part]);
    reader->row_size[part] =
        ip2l_bin_row_size(part == kIpv4 ? Family::kIpv4 : Family::kIpv6, info.columns);
    reader->indexed[part] = offset_of_base(indexes[part], &reader->index_at[part]);
  }
  if (reader->indexed[kIpv6]) reader->index_at[kIpv6] = reader->index_at[kIpv4] + kIp2lBinIndexSize;
  // The columns with a field, in row order. Columns past the row (the
  // AS's extra columns of an older DB26 file) and columns without a field
  // are not read.
  for (unsigned column = 2; column <= info.columns; ++column) {
    for (const Ip2lFieldColumn& c : kIp2lFieldColumns) {
      if (ip2l_bin_column(info.db_type, c.kind) != column || c.field == Field::kCountry) continue;
      const std::size_t at = (column - 2) * kIp2lBinColumnSize;
      if (c.kind == Ip2lColumn::kLatitude) {
        reader->latitude_at = static_cast<int>(at);
      } else if (c.kind == Ip2lColumn::kLongitude) {
        reader->longitude_at = static_cast<int>(at);
      } else {
        reader->text_columns[reader->text_column_count++] = {at, c.field};
      }
    }
  }
  return true;
}

bool ip2location_bin_next(Ip2lBinReader* r, LocationRange* range) {
  if (r->failed) return false;
  for (;;) {
    if (r->rest_pending) {
      // The row read again: a find since may have used the texts' buffers.
      r->rest_pending = false;
      if (!read_location(r, kIpv6, r->rest_row, &range->location)) return false;
      range->family = Family::kIpv6;
      range->start = r->rest_start;
      range->end = r->rest_end;
      return true;
    }
    if (r->part > kIpv6) return false;
    const unsigned part = r->part;
    // The last row closes the table: rows before it hold ranges.
    if (r->row_count[part] == 0 || r->row >= r->row_count[part] - 1) {
      ++r->part;
      r->row = 0;
      continue;
    }
    const std::uint32_t row = r->row++;
    const Uint128 first = row_address(r, part, row);
    const Uint128 next = row_address(r, part, row + 1);
    if (next < first) {
      return fail(r, std::string(part == kIpv4 ? "IPv4" : "IPv6") + " row " +
                         std::to_string(row + 1) + " begins before row " + std::to_string(row));
    }
    if (next == first) continue;  // no address finds it
    const Uint128 last = next == part_max(part) ? next : next - 1;
    Uint128 start = first;
    Uint128 end = last;
    bool rest = false;
    if (part == kIpv6 && start <= kIpv4MappedLast && end >= kIpv4MappedFirst) {
      // ::ffff:0:0/96 is answered from the IPv4 part.
      rest = end > kIpv4MappedLast;
      if (start < kIpv4MappedFirst) {
        end = kIpv4MappedFirst - 1;
      } else if (rest) {
        start = kIpv4MappedLast + 1;
        rest = false;
      } else {
        continue;
      }
    }
    if (!read_location(r, part, row, &range->location)) return false;
    if (range->location.empty()) continue;
    if (rest) {
      r->rest_pending = true;
      r->rest_start = kIpv4MappedLast + 1;
      r->rest_end = last;
      r->rest_row = row;
    }
    range->family = part == kIpv4 ? Family::kIpv4 : Family::kIpv6;
    range->start = start;
    range->end = end;
    return true;
  }
}

bool ip2location_bin_find(Ip2lBinReader* r, Family family, Uint128 address, LocationRange* range) {
  *range = LocationRange{};
  unsigned part = kIpv4;
  Uint128 value = address;
  if (family == Family::kIpv4) {
    value &= UINT32_MAX;
  } else {
    std::uint32_t ipv4;
    if (ip2l_bin_ipv4_of(address, &ipv4)) {
      value = ipv4;
    } else {
      part = kIpv6;
    }
  }
  if (r->row_count[part] == 0) return false;
  // The last address is looked up as the one before it.
  if (value == part_max(part)) --value;
  std::int64_t low = 0;
  std::int64_t high = r->row_count[part];
  if (r->indexed[part]) {
    // read_header found the whole index in the file; its entry for the
    // address's top 16 bits is read unchecked.
    const unsigned shift = part == kIpv4 ? 16 : 112;
    const std::uint8_t* entry =
        r->data + r->index_at[part] + static_cast<std::size_t>(value >> shift) * 8;
    low = load_le32(entry);
    high = load_le32(entry + 4);
  }
  // At most 33 steps: the range halves each time.
  while (low <= high) {
    const std::int64_t mid = low + (high - low) / 2;
    if (mid + 1 >= std::int64_t{r->row_count[part]}) return false;  // past the rows
    const auto row = static_cast<std::uint32_t>(mid);
    const Uint128 first = row_address(r, part, row);
    const Uint128 next = row_address(r, part, row + 1);
    if (first <= value && value < next) {
      if (!read_location(r, part, row, &range->location)) return false;
      range->family = part == kIpv4 ? Family::kIpv4 : Family::kIpv6;
      range->start = first;
      range->end = next == part_max(part) ? next : next - 1;
      return !range->location.empty();
    }
    if (first > value) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return false;
}

}  // namespace ipconv
