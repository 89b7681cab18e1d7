// Growable byte array with the 3/2 growth rule.
#include "qqwry/byte_buffer.h"

#include <cstring>
#include <stdexcept>

#include "platform/platform.h"

namespace ipconv {

ByteBuffer::~ByteBuffer() { byte_buffer_free(this); }

std::uint8_t* byte_buffer_extend(ByteBuffer* buffer, std::uint32_t n) {
  const std::uint64_t length = std::uint64_t{buffer->length} + n;
  if (length > UINT32_MAX) throw std::length_error("byte buffer over 4 GiB");
  if (length > buffer->capacity) {
    const std::uint64_t capacity =
        (3 * std::uint64_t{buffer->capacity} + 3 * std::uint64_t{n}) >> 1;
    if (capacity > UINT32_MAX) throw std::length_error("byte buffer over 4 GiB");
    void* grown = grow_storage(buffer->data, buffer->length, buffer->capacity,
                               static_cast<std::size_t>(capacity));
    buffer->data = static_cast<std::uint8_t*>(grown);
    buffer->capacity = static_cast<std::uint32_t>(capacity);
  }
  std::uint8_t* tail = buffer->data + buffer->length;
  buffer->length = static_cast<std::uint32_t>(length);
  return tail;
}

void byte_buffer_append(ByteBuffer* buffer, const void* bytes, std::uint32_t n) {
  std::uint8_t* tail = byte_buffer_extend(buffer, n);
  if (n != 0) std::memcpy(tail, bytes, n);
}

void byte_buffer_free(ByteBuffer* buffer) {
  release_storage(buffer->data, buffer->capacity);
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
}

}  // namespace ipconv
