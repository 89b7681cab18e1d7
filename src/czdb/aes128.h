// AES-128 (FIPS-197) block decryption: the key schedule and the inverse
// cipher of one 16-byte block. CZDB files encrypt one small block of their
// header this way (ECB: each block on its own); nothing here is meant for
// bulk data or for secrets that must resist timing attacks on this machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ipconv {

inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kAes128KeySize = 16;
inline constexpr std::size_t kAes128Rounds = 10;

// The round keys: 11 of 16 bytes, round 0 (the key itself) first.
struct Aes128Key {
  std::array<std::uint8_t, (kAes128Rounds + 1) * kAesBlockSize> round_keys{};
};

void aes128_expand_key(const std::uint8_t* key, Aes128Key* expanded);

// `in` and `out` are 16 bytes each; they may be the same.
void aes128_decrypt_block(const Aes128Key& key, const std::uint8_t* in, std::uint8_t* out);

// The S-box, which the key schedule and the forward cipher share.
std::uint8_t aes_sub_byte(std::uint8_t x);

}  // namespace ipconv
