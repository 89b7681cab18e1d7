// Fixed-width integer fields read from and written to byte arrays, in two
// tiers, as LevelDB has them: the unchecked load_* and store_* for offsets
// already proven to lie inside their buffer, and ByteReader, which checks
// every read of what a file says against the file's end. Every multi-byte
// field of every format goes through these helpers: shifts on single
// bytes, never a cast of a byte pointer to a wider type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ipconv {

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

inline std::uint32_t load_le24(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Stores the low 24 bits of `v`; the caller has checked that they suffice.
inline void store_le24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Little-endian fields of 1 to 8 bytes, as formats with a configurable
// field width store them.
inline std::uint64_t load_le(const std::uint8_t* p, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

inline void store_le(std::uint8_t* p, std::uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Big-endian fields of 1 to 8 bytes.
inline std::uint64_t load_be(const std::uint8_t* p, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

inline void store_be(std::uint8_t* p, std::uint64_t v, unsigned bytes) {
  for (unsigned i = bytes; i-- > 0; v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Whether `count` items of `width` bytes from `offset` lie inside `size`
// bytes; the comparison cannot wrap, whatever numbers a file gives.
inline bool items_fit(std::uint64_t offset, std::uint64_t count, std::uint64_t width,
                      std::uint64_t size) {
  return offset <= size && (width == 0 || count <= (size - offset) / width);
}

// Reads fields from a file's bytes at a position that moves on, each read
// checked against the end: one past it reads 0 (or nothing), leaves the
// position where it was and makes `ok` false for good, so that a reader
// reads a whole header and checks once.
struct ByteReader {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t at = 0;
  bool ok = true;

  ByteReader(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t from = 0)
      : data(bytes), size(length), at(from), ok(from <= length) {}

  // Whether `n` more bytes lie before the end.
  bool has(std::uint64_t n) const { return ok && n <= size - at; }
  // Whether `count` items of `width` bytes lie before the end.
  bool has(std::uint64_t count, std::uint64_t width) const {
    return ok && items_fit(at, count, width, size);
  }
  // Moves to `offset`, which must be inside (or at the end of) the bytes.
  bool seek(std::uint64_t offset) {
    if (!ok || offset > size) return ok = false;
    at = offset;
    return true;
  }
  bool skip(std::uint64_t n) { return has(n) ? (at += n, true) : (ok = false); }

  std::uint8_t u8() { return take(1) ? data[at - 1] : 0; }
  std::uint64_t le(unsigned bytes) { return take(bytes) ? load_le(data + at - bytes, bytes) : 0; }
  std::uint64_t be(unsigned bytes) { return take(bytes) ? load_be(data + at - bytes, bytes) : 0; }
  std::uint32_t le32() { return static_cast<std::uint32_t>(le(4)); }
  std::uint32_t be32() { return static_cast<std::uint32_t>(be(4)); }
  // `n` bytes where they lie, or null.
  const std::uint8_t* bytes(std::uint64_t n) { return take(n) ? data + at - n : nullptr; }
  // `n` bytes as text.
  std::string_view text(std::uint64_t n) {
    if (!take(n)) return {};
    return {reinterpret_cast<const char*>(data + at - n), static_cast<std::size_t>(n)};
  }
  // The text up to the next NUL, which must lie before the end; the NUL is
  // passed over.
  std::string_view text_to_nul() {
    if (!ok) return {};
    // The bytes are in memory: what is left of them fits a size_t.
    const void* nul =
        at < size ? std::memchr(data + at, 0, static_cast<std::size_t>(size - at)) : nullptr;
    if (nul == nullptr) {
      ok = false;
      return {};
    }
    const std::string_view text =
        this->text(static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(nul) - (data + at)));
    ++at;
    return text;
  }

 private:
  bool take(std::uint64_t n) {
    if (!has(n)) return ok = false;
    at += n;
    return true;
  }
};

}  // namespace ipconv
