// ipconv-copy-floor INPUT SIZE OUTPUT
// The least a conversion must do: read INPUT whole the way ipconv loads its
// source, and put SIZE bytes in place as OUTPUT the way ipconv writes its
// result (temporary file, flush to disk, rename).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "output/output_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ipconv-copy-floor INPUT SIZE OUTPUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr || std::fseek(in, 0, SEEK_END) != 0) return 1;
  const long length = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  std::unique_ptr<unsigned char[]> image(new unsigned char[static_cast<std::size_t>(length)]);
  if (std::fread(image.get(), 1, static_cast<std::size_t>(length), in) !=
      static_cast<std::size_t>(length))
    return 1;
  std::fclose(in);

  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  std::vector<unsigned char> output(size, 0x5A);
  // Four writes like the converter's: two header words, records, index.
  const std::size_t index = size / 3;
  const ipconv::OutputPart parts[] = {
      {output.data(), 4},
      {output.data() + 4, 4},
      {output.data() + 8, size - 8 - index},
      {output.data() + size - index, index},
  };
  return ipconv::output_file_replace(argv[3], parts, 4) ? 0 : 1;
}
