// String tables over a shared key store.
#include "qqwry/string_table.h"

#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "base/bytes.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

// Passes the key's length explicitly, so the key word covers exactly the bytes of the string.
std::uint32_t key_word(std::uint32_t seed, const std::string& key) {
  return string_table_key_word(seed, key.data(), static_cast<std::uint32_t>(key.size()));
}

// A record in the store is a little-endian key word followed by the key bytes. The key's length is
// the word's top ten bits. For example, "abc" has the word 0x00C308E7, and 0x00C308E7 >> 22 = 3.
std::string key_at(const StringTable* table, const StringNode* node) {
  const std::uint32_t word = load_le32(table->store->data + node->key_offset);
  return std::string(reinterpret_cast<const char*>(table->store->data + node->key_offset + 4),
                     word >> 22);
}

// The node's slot number is its distance from the start of the node array.
std::uint32_t index_of(const StringTable* table, const StringNode* node) {
  return static_cast<std::uint32_t>(node - table->nodes);
}

// Walks the table and checks the invariants that lookups rely on.
void check_invariants(const StringTable* table) {
  // Every node from last_free up to the end is in use, so free nodes lie only below last_free.
  for (const StringNode* n = table->last_free; n < table->nodes + table->size; ++n) {
    ASSERT_NE(n->key_offset, 0u) << "free node at or above last_free";
  }
  for (std::uint32_t i = 0; i < table->size; ++i) {
    const StringNode& node = table->nodes[i];
    // A key_offset of 0 marks a free node. Offset 0 always holds the store's seed word, never a
    // key record.
    if (node.key_offset == 0) continue;
    // The table size is a power of two, so masking the key word with size - 1 gives the key's main
    // position.
    const std::uint32_t main = load_le32(table->store->data + node.key_offset) & (table->size - 1);
    // The node is reachable from its main position's chain, which starts at
    // a node lying in its own main position.
    const StringNode* head = &table->nodes[main];
    ASSERT_NE(head->key_offset, 0u);
    ASSERT_EQ(load_le32(table->store->data + head->key_offset) & (table->size - 1), main);
    bool found = false;
    for (const StringNode* n = head; n != nullptr; n = n->next) found = found || n == &node;
    ASSERT_TRUE(found) << "node " << i << " not in the chain of " << main;
  }
}

// The tables are freed in the destructor body, which runs while the KeyStore member is still
// alive.
struct Store {
  KeyStore store;
  std::vector<StringTable*> tables;
  StringTable* table() {
    tables.push_back(string_table_new(&store));
    return tables.back();
  }
  ~Store() {
    for (StringTable* t : tables) string_table_free(t);
  }
};

// With seed 0 each word's top ten bits are the length: 1 << 22 is 0x00400000 for one byte, and 32
// bytes give 0x08000000 in the top bits. The low bits come from the key bytes.
TEST(StringTable, KeyWordsUnderSeedZero) {
  struct Case {
    std::string key;
    std::uint32_t word;
  } cases[] = {
      {"", 0x00000000},
      {"a", 0x00400080},
      {"ab", 0x00801429},
      {"abc", 0x00C308E7},
      {"\xC0", 0x007FFFE1},                // enters as -64
      {std::string(32, 'x'), 0x0837057A},  // 16 sampled bytes
  };
  for (const auto& c : cases) EXPECT_EQ(key_word(0, c.key), c.word) << c.key;
}

TEST(StringTable, KeyStoreLayout) {
  Store s;
  StringTable* t = s.table();
  // A new table on an empty store writes its seed as the first four bytes. The seed is the low 32
  // bits of the table's own address.
  EXPECT_EQ(s.store.length, 4u);
  EXPECT_EQ(s.store.capacity, 6u);
  EXPECT_EQ(load_le32(s.store.data), t->seed);
  EXPECT_EQ(t->seed, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(t)));

  StringNode* abc = string_table_intern(t, "abc");
  EXPECT_EQ(abc->value, nullptr);
  EXPECT_EQ(abc->key_offset, 4u);
  // One record is the four-byte key word plus three key bytes, so the length grows from 4 to 11.
  EXPECT_EQ(s.store.length, 11u);
  EXPECT_EQ(s.store.capacity, 15u);
  EXPECT_EQ(load_le32(s.store.data + 4), key_word(t->seed, "abc"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.store.data + 8), 3), "abc");

  StringTable* second = s.table();  // a store in use is left alone
  EXPECT_EQ(s.store.length, 11u);
  EXPECT_EQ(string_table_intern(t, "abc"), abc);  // present: nothing added
  EXPECT_EQ(s.store.length, 11u);
  string_table_intern(second, "abc");  // another table: another record
  // Each table keeps its own record of a key, so the same "abc" adds another 7 bytes: 11 + 7 = 18.
  EXPECT_EQ(s.store.length, 18u);

  EXPECT_EQ(string_table_find(t, ""), nullptr);
  StringNode* empty = string_table_intern(t, "");
  EXPECT_EQ(s.store.length, 22u);  // the key word alone
  EXPECT_EQ(string_table_find(t, ""), empty);
  // Interning can grow the table and move nodes, so the node is found again rather than kept from
  // before.
  const StringNode* again = string_table_find(t, "abc");  // nodes may have moved
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(key_at(t, again), "abc");
}

TEST(StringTable, DoublesOnlyWhenFull) {
  Store s;
  StringTable* t = s.table();
  // The size grows to the next power of two only when a key arrives and no node is free. Three
  // keys fit in 4 nodes, five need 8, and nine need 16.
  const std::uint32_t sizes[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (std::uint32_t i = 0; i < std::size(sizes); ++i) {
    string_table_intern(t, std::to_string(i).c_str());
    EXPECT_EQ(t->size, sizes[i]) << "after " << i + 1 << " keys";
    check_invariants(t);
  }
}

// Four one-byte keys whose key words end in the bits 01, 11, 01 and 10.
TEST(StringTable, BrentsVariationStepByStep) {
  Store s;
  StringTable* t = s.table();
  // The seed is set to 0 after creation, so the main positions come from the known seed-zero key
  // words.
  t->seed = 0;
  std::string keys[4];
  const std::uint32_t low_bits[4] = {1, 3, 1, 2};
  char next = 'a';
  for (int k = 0; k < 4; ++k) {
    while ((key_word(0, std::string(1, next)) & 3) != low_bits[k]) ++next;
    keys[k] = std::string(1, next++);
  }
  auto node_keys = [&] {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < t->size; ++i) {
      out.push_back(t->nodes[i].key_offset == 0 ? "-" : key_at(t, &t->nodes[i]));
    }
    return out;
  };
  auto next_of = [&](std::uint32_t i) -> int {
    return t->nodes[i].next == nullptr ? -1 : static_cast<int>(index_of(t, t->nodes[i].next));
  };
  const std::string& k1 = keys[0];
  const std::string& k2 = keys[1];
  const std::string& k3 = keys[2];
  const std::string& k4 = keys[3];

  EXPECT_EQ(index_of(t, string_table_intern(t, k1.c_str())), 0u);
  EXPECT_EQ(node_keys(), (std::vector<std::string>{k1}));
  EXPECT_EQ(index_of(t, t->last_free), 1u);

  // k1 and k2 both have main position 1 in the two-node table. k1 keeps its own position and
  // chains to k2, which is placed in free node 0.
  EXPECT_EQ(index_of(t, string_table_intern(t, k2.c_str())), 0u);
  EXPECT_EQ(node_keys(), (std::vector<std::string>{k2, k1}));
  EXPECT_EQ(next_of(1), 0);
  EXPECT_EQ(index_of(t, t->last_free), 0u);

  // In four nodes k2 moves to its main position 3. k3 collides with k1, which is in its own
  // position 1, so k3 goes to the free node 2 found below last_free, and k1 chains to it.
  EXPECT_EQ(index_of(t, string_table_intern(t, k3.c_str())), 2u);
  EXPECT_EQ(node_keys(), (std::vector<std::string>{"-", k1, k3, k2}));
  EXPECT_EQ(next_of(1), 2);
  EXPECT_EQ(index_of(t, t->last_free), 2u);

  // Node 2 is the main position of k4 but holds k3, whose main position is 1. k3 moves to free
  // node 0, k1's chain is relinked there, and k4 takes node 2.
  EXPECT_EQ(index_of(t, string_table_intern(t, k4.c_str())), 2u);
  EXPECT_EQ(node_keys(), (std::vector<std::string>{k3, k1, k4, k2}));
  EXPECT_EQ(next_of(1), 0);
  EXPECT_EQ(next_of(2), -1);
  EXPECT_EQ(index_of(t, t->last_free), 0u);

  for (const auto& k : keys) {
    const StringNode* n = string_table_find(t, k.c_str());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(key_at(t, n), k);
  }
  string_table_intern(t, "zz");
  EXPECT_EQ(t->size, 8u);
  check_invariants(t);
}

TEST(StringTable, EqualKeyWordsStayDistinctKeys) {
  Store s;
  StringTable* t = s.table();
  std::string a(40, 'x');
  std::string b = a;
  // Equal key words force the find to compare the key bytes as well.
  b[0] = 'y';  // 40 bytes: step 2, byte 0 is never sampled
  ASSERT_EQ(key_word(t->seed, a), key_word(t->seed, b));
  StringNode* na = string_table_intern(t, a.c_str());
  na->value = nullptr;
  EXPECT_EQ(string_table_find(t, b.c_str()), nullptr);
  string_table_intern(t, b.c_str());
  EXPECT_EQ(key_at(t, string_table_find(t, a.c_str())), a);
  EXPECT_EQ(key_at(t, string_table_find(t, b.c_str())), b);
}

TEST(StringTable, RejectsKeysLongerThanTheScratch) {
  Store s;
  StringTable* t = s.table();
  const std::uint32_t length = s.store.length;
  const std::string longest(kMaxKeyLength, 'k');
  EXPECT_NE(string_table_intern(t, longest.c_str()), nullptr);
  const std::string too_long(kMaxKeyLength + 1, 'k');
  const std::uint32_t before = s.store.length;
  // Intern and find both throw on a key one byte longer than kMaxKeyLength. The failed intern
  // leaves the store's length unchanged.
  EXPECT_THROW(string_table_intern(t, too_long.c_str()), std::length_error);
  EXPECT_THROW(string_table_find(t, too_long.c_str()), std::length_error);
  EXPECT_EQ(s.store.length, before);
  EXPECT_GT(before, length);
}

// Random keys (empty, short, long, high bytes) in a few tables on one store,
// against a standard map.
TEST(StringTable, AgreesWithAStandardMap) {
  Store s;
  StringTable* tables[3] = {s.table(), s.table(), s.table()};
  std::unordered_map<std::string, std::uint32_t> expected[3];
  std::mt19937 random(12345);
  auto random_key = [&] {
    const std::size_t length = random() % 4 == 0 ? random() % 300 : random() % 6;
    std::string key;
    for (std::size_t i = 0; i < length; ++i) {
      key += static_cast<char>(1 + random() % (random() % 2 ? 255 : 4));  // no NUL; few letters
    }
    return key;
  };
  for (int i = 0; i < 6000; ++i) {
    const int which = static_cast<int>(random() % 3);
    const std::string key = random_key();
    StringNode* node = string_table_intern(tables[which], key.c_str());
    auto [it, inserted] = expected[which].emplace(key, i);
    // A node's value is null exactly when intern has just added the key, which matches emplace
    // inserting.
    EXPECT_EQ(node->value == nullptr, inserted) << "key " << i;
    if (inserted) node->value = placement_new(static_cast<std::uint32_t>(i), &s.store);
  }
  for (int which = 0; which < 3; ++which) {
    check_invariants(tables[which]);
    for (const auto& [key, offset] : expected[which]) {
      const StringNode* node = string_table_find(tables[which], key.c_str());
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->value->offset, offset);
    }
    for (int i = 0; i < 500; ++i) {
      // The two added bytes make most of these keys ones never interned. Any that were interned
      // are skipped by the map check.
      const std::string key = random_key() + "\x01\x02";
      if (expected[which].count(key) == 0) {
        EXPECT_EQ(string_table_find(tables[which], key.c_str()), nullptr);
      }
    }
  }
}

// A tree three levels deep is released in one call; the leak checker
// watches, and the store is untouched.
TEST(StringTable, FreeReleasesTheWholeTree) {
  KeyStore store;
  StringTable* top = string_table_new(&store);
  for (int i = 0; i < 20; ++i) {
    Placement* p = string_table_intern(top, std::to_string(i).c_str())->value =
        placement_new(i, &store);
    for (int j = 0; j < 5; ++j) {
      // Each value's child table gets its own keys, so one free of the top table must reach all
      // three levels.
      Placement* q = string_table_intern(p->child, std::to_string(j).c_str())->value =
          placement_new(j, &store);
      string_table_intern(q->child, "leaf")->value = placement_new(0, &store);
    }
  }
  const std::uint32_t length = store.length;
  string_table_free(top);
  // Freeing the tables leaves the key store's contents and length as they were.
  EXPECT_EQ(store.length, length);
}

}  // namespace
}  // namespace ipconv
