// A test-side maker of CZDB files, laid out as czdb/czdb_reader.h draws
// them, from ranges, geo columns and texts, with the tests' own keys. The
// programs never write CZDB; the AES encryption lives here for that reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "address/address.h"
#include "czdb/aes128.h"

namespace ipconv::test {

// The tests' key, and one issued to another client.
inline const std::string kCzdbTestKey = "XB2iR54D8Wgr1HCONskVqw==";
inline const std::string kCzdbForeignKey = "gU8K42eSLbjEGV73A2rRLA==";

struct CzdbRow {
  Uint128 start;
  Uint128 end;
  std::vector<std::string> geo;  // the place's geo columns; none: geo reference 0
  std::string text;              // the record's text
  bool no_data = false;          // an index block with record pointer 0
  // Added to the place's length in the geo reference: a reference that
  // takes bytes past the place's array, which readers pass over.
  std::uint8_t reference_slack = 0;
};

struct CzdbLayout {
  Family family = Family::kIpv4;
  std::vector<CzdbRow> rows;  // ascending and apart
  std::string key = kCzdbTestKey;
  std::uint32_t version = 20250103;
  std::uint32_t client_id = 7;
  std::uint32_t encrypted_client_id = 7;  // the one inside the encrypted block
  std::uint32_t expiry = 991231;          // yymmdd
  std::uint32_t random_size = 5;
  std::uint32_t column_selection = 0b10;  // 0: no geo map
  std::size_t blocks_per_page = 3;
  std::size_t spare_header_entries = 2;  // empty entries after the last
};

// The file, and where its parts begin (bytes from the file's start).
struct CzdbFile {
  std::vector<std::uint8_t> bytes;
  std::size_t base = 0;  // the database, which pointers count from
  std::size_t header_index = 0;
  std::size_t header_entries = 0;
  std::size_t records = 0;
  std::size_t first_block = 0;
  std::size_t last_block = 0;
  std::size_t columns = 0;  // the column selection
  std::size_t geo_map = 0;  // the geo map's first byte, past its size
  // The geo references and record pointers of the rows, in their order.
  std::vector<std::uint32_t> references;
  std::vector<std::uint32_t> pointers;
};

CzdbFile czdb_test_file(const CzdbLayout& layout);

// The hyper header, the encrypted block and the random bytes of a file
// made with `layout`: what comes before its database.
std::vector<std::uint8_t> czdb_test_hyper_header(const CzdbLayout& layout);

// The 16 bytes of a base64 key; throws when it is not one.
std::vector<std::uint8_t> czdb_test_key_bytes(const std::string& base64);

// FIPS-197 forward cipher of one block, with the reader's key schedule.
void aes128_encrypt_block(const Aes128Key& key, const std::uint8_t* in, std::uint8_t* out);

}  // namespace ipconv::test
