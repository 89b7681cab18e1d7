// The platform layer on Windows: replacing a file through a temporary file,
// FlushFileBuffers and MoveFileExW. Windows has no SIGXFSZ and the program
// asks for no large pages there.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace ipconv {
namespace {

// WriteFile takes a 32-bit count; larger parts go in several calls.
constexpr DWORD kMaxWriteChunk = DWORD{1} << 30;
constexpr int kMaxTemporaryNameTries = 100;

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

std::ptrdiff_t system_write(FileHandle file, const std::uint8_t* data, std::size_t size) {
  const DWORD chunk = size > kMaxWriteChunk ? kMaxWriteChunk : static_cast<DWORD>(size);
  DWORD written = 0;
  if (!WriteFile(handle_of(file), data, chunk, &written, nullptr)) return -1;
  return static_cast<std::ptrdiff_t>(written);
}
bool system_flush(FileHandle file) { return FlushFileBuffers(handle_of(file)) != 0; }
bool system_move(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

const OutputFileOps output_file_system_ops = {
    .write = system_write,
    .flush = system_flush,
    .move = system_move,
};
const OutputFileOps* output_file_ops = &output_file_system_ops;

void platform_process_setup() {}

void platform_binary_stdout() { _setmode(_fileno(stdout), _O_BINARY); }

void advise_large_pages(void*, std::size_t) {}

namespace {

bool write_all(HANDLE file, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const std::ptrdiff_t n = output_file_ops->write(reinterpret_cast<FileHandle>(file), data, size);
    if (n <= 0) return false;  // a write that takes nothing would never end
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Creates a new file ".NAME.XXXXXXXX" beside `target`, for writing only and
// shared with nobody until it is closed.
HANDLE create_temporary(const std::filesystem::path& target, std::filesystem::path* name) {
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = L".";
  const std::uint32_t seed =
      static_cast<std::uint32_t>(GetTickCount64() << 12) ^ GetCurrentProcessId();
  for (int attempt = 0; attempt < kMaxTemporaryNameTries; ++attempt) {
    std::uint32_t value = seed + static_cast<std::uint32_t>(attempt) * 7919u;
    std::wstring suffix(9, L'.');
    for (int i = 8; i > 0; --i, value >>= 4) suffix[i] = L"0123456789abcdef"[value & 15];
    *name = directory / (L"." + target.filename().wstring() + suffix);
    const HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool output_file_replace(const std::filesystem::path& path, const OutputPart* parts,
                         std::size_t count) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return false;
  }

  std::filesystem::path temporary;
  const HANDLE file = create_temporary(path, &temporary);
  if (file == INVALID_HANDLE_VALUE) return false;

  bool ok = true;
  for (std::size_t i = 0; ok && i < count; ++i) ok = write_all(file, parts[i].data, parts[i].size);
  ok = ok && output_file_ops->flush(reinterpret_cast<FileHandle>(file));
  ok = (CloseHandle(file) != 0) && ok;
  // MOVEFILE_WRITE_THROUGH returns only once the move is on disk, so no
  // flush of the folder is needed, as it is on POSIX systems.
  ok = ok && output_file_ops->move(temporary, path);
  if (!ok) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace ipconv
