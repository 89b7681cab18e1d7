// String tables: NUL-terminated byte strings mapped to Placement records.
//
// A chained scatter table with Brent's variation. All entries live in one
// array of nodes; a key's main position is (key word & (size - 1)). Colliding
// keys are chained through free nodes, which `last_free` hands out from the
// top of the array downwards. When a new key's main position is held by a
// node that is not in its own main position, that node moves to the free
// node and the new key takes its place; otherwise the new key goes to the
// free node, linked at the tail of the chain. A full table doubles.
//
// Keys live in a KeyStore shared by every table of one writer run: a 4-byte
// reserved word (the first table's seed), then packed key records, each a
// key word (u32 little-endian: length << 22 | low 22 bits of the seeded
// hash) followed by the key's bytes without a NUL.
//
// Not re-entrant: lookups work in a process-wide key scratch.
#pragma once

#include <cstdint>

#include "qqwry/byte_buffer.h"

namespace ipconv {

using KeyStore = ByteBuffer;

inline constexpr std::uint32_t kMaxKeyLength = 1020;

struct StringTable;

// The value record of every node: where the text was first placed in the
// output file, and a table of its own (owned).
struct Placement {
  std::uint32_t offset;
  StringTable* child;
};

struct StringNode {
  std::uint32_t key_offset;  // key record in the store; 0 = empty node
  Placement* value;          // null until the caller sets it
  StringNode* next;          // next node of the collision chain, or null
};

struct StringTable {
  StringNode* nodes;
  // Every node at or above last_free is occupied; it only moves down, and is
  // reset to one past the last node when the array is replaced.
  StringNode* last_free;
  std::uint32_t size;  // number of nodes, a power of two
  std::uint32_t seed;  // low 32 bits of the table's own address
  KeyStore* store;     // shared, not owned
};

StringTable* string_table_new(KeyStore* store);
// The node holding `text`, or null. Throws std::length_error for a key over
// kMaxKeyLength bytes, before anything is changed.
StringNode* string_table_find(StringTable* table, const char* text);
// The node holding `text`, inserted with a null value if absent. The node
// stays valid only until the next insertion into the same table. Right
// after a find of the same text in the same table found nothing, it
// inserts without looking again.
StringNode* string_table_intern(StringTable* table, const char* text);
// A hint for a caller that will look `text` up in `table` soon: brings
// the node at the text's main position into the cache or, with `key`, the
// key that node holds (once the node is there). Changes nothing.
void string_table_prefetch(const StringTable* table, const char* text, bool key);
// Frees the table, every Placement in it and, recursively, their children.
void string_table_free(StringTable* table);
// For a program that ends soon after it writes its file: from now on
// string_table_free leaves the tables to the end of the process, which
// takes back their memory at once, instead of walking every table to free
// it piece by piece. The slabs keep them reachable until then.
void string_tables_left_to_process_end();

// A new Placement owning a new, empty child table on `store`; freed by
// string_table_free of the table whose node holds it.
Placement* placement_new(std::uint32_t offset, KeyStore* store);

// The key word of `length` bytes under `seed`.
std::uint32_t string_table_key_word(std::uint32_t seed, const char* text, std::uint32_t length);

}  // namespace ipconv
