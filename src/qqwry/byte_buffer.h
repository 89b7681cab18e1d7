// A growable byte array. Appending n bytes raises `length` first; when it
// then exceeds `capacity`, the capacity becomes (3 * capacity + 3 * n) / 2
// and the storage is reallocated to exactly that size. Storage may move on
// every append, so bytes inside a buffer are referred to by offset only.
#pragma once

#include <cstdint>

namespace ipconv {

struct ByteBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;    // bytes in use
  std::uint32_t capacity = 0;  // bytes allocated

  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();
};

// Makes room for `n` more bytes at the end and returns a pointer to them,
// valid until the next append. Throws std::bad_alloc when the storage cannot
// grow and std::length_error past 4 GiB.
std::uint8_t* byte_buffer_extend(ByteBuffer* buffer, std::uint32_t n);

void byte_buffer_append(ByteBuffer* buffer, const void* bytes, std::uint32_t n);

inline void byte_buffer_append_byte(ByteBuffer* buffer, std::uint8_t byte) {
  *byte_buffer_extend(buffer, 1) = byte;
}

// Releases the storage; the buffer is empty again.
void byte_buffer_free(ByteBuffer* buffer);

}  // namespace ipconv
