// AES-128 block decryption. The S-box and its inverse are computed at
// compile time from their definition (the multiplicative inverse in
// GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, then the affine map with 0x63),
// so there is no table of 256 numbers to mistype; the FIPS-197 known
// answers in the tests check the result, and a static_assert two entries.
#include "czdb/aes128.h"

namespace ipconv {
namespace {

// Multiplication by x in GF(2^8).
constexpr std::uint8_t xtime(std::uint8_t a) {
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0));
}

constexpr std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  for (; b != 0; b >>= 1, a = xtime(a)) {
    if ((b & 1) != 0) product ^= a;
  }
  return product;
}

constexpr std::uint8_t rotate_left(std::uint8_t x, int n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

struct SubstitutionTables {
  std::array<std::uint8_t, 256> forward{};
  std::array<std::uint8_t, 256> inverse{};
};

// 3 generates the multiplicative group: p runs through 3^i and q through
// 3^-i, so q is the inverse of p at each step.
constexpr SubstitutionTables make_tables() {
  SubstitutionTables tables;
  std::uint8_t p = 1, q = 1;
  do {
    p = static_cast<std::uint8_t>(p ^ xtime(p));  // p * 3
    q = gf_multiply(q, 0xF6);                     // q / 3: 0xF6 is 3's inverse
    const auto s = static_cast<std::uint8_t>(q ^ rotate_left(q, 1) ^ rotate_left(q, 2) ^
                                             rotate_left(q, 3) ^ rotate_left(q, 4) ^ 0x63);
    tables.forward[p] = s;
    tables.inverse[s] = p;
  } while (p != 1);
  tables.forward[0] = 0x63;  // 0 has no inverse and maps as 0
  tables.inverse[0x63] = 0;
  return tables;
}

constexpr SubstitutionTables kTables = make_tables();
static_assert(kTables.forward[0x00] == 0x63 && kTables.forward[0x53] == 0xED);

// The state is column by column: byte r + 4c is row r of column c.
void add_round_key(std::uint8_t* state, const std::uint8_t* round_key) {
  for (std::size_t i = 0; i < kAesBlockSize; ++i) state[i] ^= round_key[i];
}

void inverse_sub_bytes(std::uint8_t* state) {
  for (std::size_t i = 0; i < kAesBlockSize; ++i) state[i] = kTables.inverse[state[i]];
}

// Row r moves r places to the right.
void inverse_shift_rows(std::uint8_t* state) {
  std::uint8_t row[4];
  for (int r = 1; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) row[(c + r) % 4] = state[r + 4 * c];
    for (int c = 0; c < 4; ++c) state[r + 4 * c] = row[c];
  }
}

void inverse_mix_columns(std::uint8_t* state) {
  for (int c = 0; c < 4; ++c) {
    std::uint8_t* a = state + 4 * c;
    const std::uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    a[0] = gf_multiply(a0, 14) ^ gf_multiply(a1, 11) ^ gf_multiply(a2, 13) ^ gf_multiply(a3, 9);
    a[1] = gf_multiply(a0, 9) ^ gf_multiply(a1, 14) ^ gf_multiply(a2, 11) ^ gf_multiply(a3, 13);
    a[2] = gf_multiply(a0, 13) ^ gf_multiply(a1, 9) ^ gf_multiply(a2, 14) ^ gf_multiply(a3, 11);
    a[3] = gf_multiply(a0, 11) ^ gf_multiply(a1, 13) ^ gf_multiply(a2, 9) ^ gf_multiply(a3, 14);
  }
}

}  // namespace

std::uint8_t aes_sub_byte(std::uint8_t x) { return kTables.forward[x]; }

void aes128_expand_key(const std::uint8_t* key, Aes128Key* expanded) {
  std::uint8_t* w = expanded->round_keys.data();
  for (std::size_t i = 0; i < kAes128KeySize; ++i) w[i] = key[i];
  std::uint8_t round_constant = 1;
  for (std::size_t i = kAes128KeySize; i < expanded->round_keys.size(); i += 4) {
    std::uint8_t word[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
    if (i % kAes128KeySize == 0) {
      // RotWord, SubWord, then the round constant into the first byte.
      const std::uint8_t first = word[0];
      word[0] = static_cast<std::uint8_t>(kTables.forward[word[1]] ^ round_constant);
      word[1] = kTables.forward[word[2]];
      word[2] = kTables.forward[word[3]];
      word[3] = kTables.forward[first];
      round_constant = xtime(round_constant);
    }
    for (std::size_t k = 0; k < 4; ++k) w[i + k] = w[i + k - kAes128KeySize] ^ word[k];
  }
}

void aes128_decrypt_block(const Aes128Key& key, const std::uint8_t* in, std::uint8_t* out) {
  std::uint8_t state[kAesBlockSize];
  for (std::size_t i = 0; i < kAesBlockSize; ++i) state[i] = in[i];
  const std::uint8_t* round_keys = key.round_keys.data();
  add_round_key(state, round_keys + kAes128Rounds * kAesBlockSize);
  for (std::size_t round = kAes128Rounds - 1; round > 0; --round) {
    inverse_shift_rows(state);
    inverse_sub_bytes(state);
    add_round_key(state, round_keys + round * kAesBlockSize);
    inverse_mix_columns(state);
  }
  inverse_shift_rows(state);
  inverse_sub_bytes(state);
  add_round_key(state, round_keys);
  for (std::size_t i = 0; i < kAesBlockSize; ++i) out[i] = state[i];
}

}  // namespace ipconv
