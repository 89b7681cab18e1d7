// String tables; the design is described in the header.
#include "qqwry/string_table.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/bytes.h"
#include "platform/large_pages.h"

namespace ipconv {
namespace {

constexpr std::uint32_t kKeyWordSize = 4;
constexpr std::uint32_t kLengthShift = 22;
constexpr std::uint32_t kHashMask = (1u << kLengthShift) - 1;

// Small fixed-size records (tables, placements, one-node arrays) come from
// slabs: blocks of many records carved in order, a freed record kept on a
// free list for the next one. Slabs live until the process ends.
template <typename T>
class Slab {
 public:
  void* take() {
    if (free_ != nullptr) {
      void* record = free_;
      free_ = free_->next;
      return record;
    }
    if (used_ == kPerBlock) {
      blocks_.push_back(std::make_unique<Cell[]>(kPerBlock));
      used_ = 0;
    }
    return &blocks_.back()[used_++];
  }
  void give(void* record) {
    auto* cell = static_cast<Cell*>(record);
    cell->next = free_;
    free_ = cell;
  }

 private:
  union Cell {
    Cell* next;
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  static constexpr std::size_t kPerBlock = 4096;
  std::vector<std::unique_ptr<Cell[]>> blocks_;
  std::size_t used_ = kPerBlock;
  Cell* free_ = nullptr;
};

// Never destroyed, so that what they hold stays reachable to the end of
// the process (see string_tables_left_to_process_end).
Slab<StringTable>& table_slab = *new Slab<StringTable>;
Slab<Placement>& placement_slab = *new Slab<Placement>;
Slab<StringNode>& node_slab = *new Slab<StringNode>;

// The key word of the text being looked up, followed by its bytes.
std::uint8_t key_scratch[kKeyWordSize + kMaxKeyLength];
// The record of a new key on its way into the table.
StringNode node_template;

std::uint32_t key_word_at(const StringTable* table, std::uint32_t key_offset) {
  return load_le32(table->store->data + key_offset);
}

StringNode* main_position(const StringTable* table, std::uint32_t key_word) {
  return &table->nodes[key_word & (table->size - 1)];
}

// The last find that found nothing, while the key scratch still holds its
// key and its table is unchanged: an intern of the same text right after it
// skips the lookup.
struct LastMiss {
  const StringTable* table = nullptr;
  std::uint32_t key_word = 0;
};
LastMiss last_miss;

// Whether `text` is the key the last miss left in the key scratch.
bool missed_again(const char* text) {
  const std::uint32_t length = last_miss.key_word >> kLengthShift;
  return std::strlen(text) == length && std::memcmp(text, key_scratch + kKeyWordSize, length) == 0;
}

// Fills the key scratch with the key word and bytes of `text`.
std::uint32_t prepare_key(const StringTable* table, const char* text) {
  last_miss = {};
  const std::size_t length = std::strlen(text);
  if (length > kMaxKeyLength) throw std::length_error("string table key over 1020 bytes");
  const auto n = static_cast<std::uint32_t>(length);
  const std::uint32_t key_word = string_table_key_word(table->seed, text, n);
  store_le32(key_scratch, key_word);
  std::memcpy(key_scratch + kKeyWordSize, text, n);
  return key_word;
}

bool key_matches(const StringTable* table, const StringNode* node, std::uint32_t key_word) {
  if (key_word_at(table, node->key_offset) != key_word) return false;
  return std::memcmp(table->store->data + node->key_offset + kKeyWordSize,
                     key_scratch + kKeyWordSize, key_word >> kLengthShift) == 0;
}

StringNode* chain_walk(const StringTable* table, std::uint32_t key_word) {
  StringNode* node = main_position(table, key_word);
  if (node->key_offset == 0) return nullptr;
  for (; node != nullptr; node = node->next) {
    if (key_matches(table, node, key_word)) return node;
  }
  return nullptr;
}

StringNode* get_free_node(StringTable* table) {
  while (table->last_free > table->nodes) {
    --table->last_free;
    if (table->last_free->key_offset == 0) return table->last_free;
  }
  return nullptr;
}

// Node arrays come from the large-page allocator: a big table is probed at
// random, which large pages make cheaper.
void allocate_nodes(StringTable* table, std::uint32_t size) {
  StringNode* nodes = size == 1 ? static_cast<StringNode*>(node_slab.take())
                                : LargePageAllocator<StringNode>().allocate(size);
  std::uninitialized_value_construct_n(nodes, size);
  table->nodes = nodes;
  table->size = size;
  table->last_free = table->nodes + size;
}

void free_nodes(StringNode* nodes, std::uint32_t size) {
  if (size == 1) {
    node_slab.give(nodes);
  } else {
    LargePageAllocator<StringNode>().deallocate(nodes, size);
  }
}

StringNode* insert_node(StringTable* table, const StringNode& p);

void grow(StringTable* table) {
  StringNode* old = table->nodes;
  const std::uint32_t old_size = table->size;
  allocate_nodes(table, old_size * 2);  // changes nothing when it throws
  for (std::uint32_t i = 0; i < old_size; ++i) {
    if (old[i].key_offset == 0) continue;
    old[i].next = nullptr;
    insert_node(table, old[i]);
  }
  free_nodes(old, old_size);
}

// Places a node record whose key is not yet in the table.
StringNode* insert_node(StringTable* table, const StringNode& p) {
  for (;;) {
    StringNode* mp = main_position(table, key_word_at(table, p.key_offset));
    if (mp->key_offset == 0) {  // main position is free?
      *mp = p;
      return mp;
    }
    StringNode* f = get_free_node(table);
    if (f == nullptr) {
      grow(table);
      continue;
    }
    StringNode* other = main_position(table, key_word_at(table, mp->key_offset));
    if (other != mp) {
      // The occupant is out of its main position: move it to the free node,
      // relinking its chain, and give the new key its place.
      while (other->next != mp) other = other->next;
      other->next = f;
      *f = *mp;
      *mp = p;
      return mp;
    }
    // The occupant is in its own main position: the new key goes to the free
    // node, at the tail of the chain.
    StringNode* tail = mp;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = f;
    *f = p;
    return f;
  }
}

}  // namespace

std::uint32_t string_table_key_word(std::uint32_t seed, const char* text, std::uint32_t length) {
  std::uint32_t h = seed ^ length;
  const std::uint32_t step = (length >> 5) + 1;
  for (std::uint32_t i = length; i >= step; i -= step) {
    // Bytes enter as signed 8-bit values widened to 32 bits.
    const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(
        static_cast<std::int8_t>(static_cast<std::uint8_t>(text[i - 1]))));
    h ^= (h << 5) + (h >> 2) + c;
  }
  return (length << kLengthShift) | (h & kHashMask);
}

StringTable* string_table_new(KeyStore* store) {
  auto* table = new (table_slab.take()) StringTable{};
  table->seed = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(table));
  table->store = store;
  try {
    if (store->length == 0) store_le32(byte_buffer_extend(store, kKeyWordSize), table->seed);
    allocate_nodes(table, 1);
  } catch (...) {
    table_slab.give(table);
    throw;
  }
  return table;
}

StringNode* string_table_find(StringTable* table, const char* text) {
  const std::uint32_t key_word = prepare_key(table, text);
  StringNode* found = chain_walk(table, key_word);
  if (found == nullptr) last_miss = {table, key_word};
  return found;
}

void string_table_prefetch(const StringTable* table, const char* text, bool key) {
  const std::size_t length = std::strlen(text);
  if (length > kMaxKeyLength) return;
  const StringNode* node = main_position(
      table, string_table_key_word(table->seed, text, static_cast<std::uint32_t>(length)));
  if (!key) {
    __builtin_prefetch(node);
  } else if (node->key_offset != 0) {
    __builtin_prefetch(table->store->data + node->key_offset);
  }
}

StringNode* string_table_intern(StringTable* table, const char* text) {
  std::uint32_t key_word;
  if (last_miss.table == table && missed_again(text)) {
    key_word = last_miss.key_word;  // the key scratch holds it, and it is absent
  } else {
    key_word = prepare_key(table, text);
    if (StringNode* found = chain_walk(table, key_word)) return found;
  }
  last_miss = {};
  KeyStore* store = table->store;
  node_template.key_offset = store->length;
  byte_buffer_append(store, key_scratch, kKeyWordSize);
  byte_buffer_append(store, key_scratch + kKeyWordSize, key_word >> kLengthShift);
  node_template.value = nullptr;
  node_template.next = nullptr;
  return insert_node(table, node_template);
}

namespace {
bool left_to_process_end = false;
}  // namespace

void string_tables_left_to_process_end() { left_to_process_end = true; }

void string_table_free(StringTable* table) {
  if (table == nullptr || left_to_process_end) return;
  last_miss = {};  // the slab may hand this table's place to a new one
  for (std::uint32_t i = 0; i < table->size; ++i) {
    const StringNode& node = table->nodes[i];
    if (node.key_offset == 0 || node.value == nullptr) continue;
    string_table_free(node.value->child);
    placement_slab.give(node.value);
  }
  free_nodes(table->nodes, table->size);
  table_slab.give(table);
}

Placement* placement_new(std::uint32_t offset, KeyStore* store) {
  auto* placement = new (placement_slab.take()) Placement{offset, nullptr};
  try {
    placement->child = string_table_new(store);
  } catch (...) {
    placement_slab.give(placement);
    throw;
  }
  return placement;
}

}  // namespace ipconv
