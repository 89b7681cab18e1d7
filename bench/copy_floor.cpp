// ipconv-copy-floor INPUT SIZE OUTPUT
// The least a conversion must do, through the converter's own code: load
// INPUT whole the way ipconv loads its source, assemble SIZE bytes in a
// ByteBuffer, and put them in place as OUTPUT the way ipconv writes its
// result (four writes to a temporary file, flush to disk, rename).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qqwry/byte_buffer.h"
#include "platform/file_image.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ipconv-copy-floor INPUT SIZE OUTPUT\n");
    return 2;
  }
  ipconv::FileImage image;
  std::string error;
  if (!ipconv::file_image_load(argv[1], &image, &error)) return 1;

  const auto size = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (size < 8) return 2;
  ipconv::ByteBuffer output;
  std::memset(ipconv::byte_buffer_extend(&output, size), 0x5A, size);
  const std::uint32_t index = size / 3;
  const ipconv::OutputPart parts[] = {
      {output.data, 4},
      {output.data + 4, 4},
      {output.data + 8, size - 8 - index},
      {output.data + size - index, index},
  };
  return ipconv::output_file_replace(argv[3], parts, 4, &error) ? 0 : 1;
}
