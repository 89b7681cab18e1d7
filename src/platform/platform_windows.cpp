// The platform layer on Windows: opening regular files, replacing a file
// through a temporary file, FlushFileBuffers and MoveFileExW, consoles
// written in UTF-16, and replacing a folder by moving the old one aside.
// Windows has no SIGXFSZ and the program asks for no large pages there.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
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
std::ptrdiff_t system_write_at(FileHandle file, std::uint64_t offset, const std::uint8_t* data,
                               std::size_t size) {
  const DWORD chunk = size > kMaxWriteChunk ? kMaxWriteChunk : static_cast<DWORD>(size);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  if (!WriteFile(handle_of(file), data, chunk, &written, &at)) return -1;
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
    .write_at = system_write_at,
};
const OutputFileOps* output_file_ops = &output_file_system_ops;

void platform_process_setup() {}

namespace {

std::string utf8_of(const wchar_t* text, int units) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = units != 0 ? utf8_of(text, static_cast<int>(units)) : std::string();
  LocalFree(text);
  // The system's text ends in a full stop and CR LF; a reason is one line.
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "system error " + std::to_string(code);
  return out;
}

}  // namespace

void system_error_clear() { SetLastError(0); }
bool system_error_is_set() { return GetLastError() != 0; }

std::string system_error_text() { return error_text(GetLastError()); }

InputStream platform_open_file(const std::filesystem::path& path, bool streams_too,
                               std::uint64_t* size, bool* regular, std::string* error) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = system_error_text();
    return nullptr;
  }
  const DWORD type = GetFileType(file);
  BY_HANDLE_FILE_INFORMATION info{};
  *regular = type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
             (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  const bool stream_kind = type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
  if (!*regular && !(streams_too && stream_kind)) {
    *error = "not a regular file";
    CloseHandle(file);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    *error = "cannot open";
    CloseHandle(file);
    return nullptr;
  }
  InputStream stream(_fdopen(fd, "rb"));
  if (stream == nullptr) {
    *error = "cannot open";
    _close(fd);
    return nullptr;
  }
  *size = *regular ? (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow : 0;
  return stream;
}

namespace {

HANDLE console_handle(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

// The C runtime's own parse of the UTF-16 command line, as wmain gets it;
// msvcrt exports it, so no other DLL is needed.
struct WideStartupInfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              WideStartupInfo* info);

std::vector<std::string> platform_arguments(int argc, char** argv) {
  int wide_count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  WideStartupInfo info{0};
  if (__wgetmainargs(&wide_count, &wide, &environment, 0, &info) != 0 || wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 0; i < wide_count; ++i) {
    const int units = static_cast<int>(wcslen(wide[i]));
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], units, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
      WideCharToMultiByte(CP_UTF8, 0, wide[i], units, arg.data(), bytes, nullptr, nullptr);
    out.push_back(std::move(arg));
  }
  return out;
}

ConsoleKind platform_console_kind(std::FILE* stream, std::string*) {
  DWORD mode;
  return GetConsoleMode(console_handle(stream), &mode) ? ConsoleKind::kWideConsole
                                                       : ConsoleKind::kRedirected;
}

bool platform_console_write_wide(std::FILE* stream, const std::u16string& text) {
  std::fflush(stream);
  const HANDLE console = console_handle(stream);
  std::size_t done = 0;
  while (done < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text.data()) + done, chunk,
                       &written, nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

void platform_binary_stdout() { _setmode(_fileno(stdout), _O_BINARY); }

void advise_large_pages(void*, std::size_t) {}

void* grow_storage(void* block, std::size_t, std::size_t, std::size_t capacity) {
  void* grown = std::realloc(block, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

void release_storage(void* block, std::size_t) { std::free(block); }

namespace {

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

bool replacement_begin(const std::filesystem::path& path, ReplacementFile* file,
                       std::string* error) {
  file->reset();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      *error = system_error_text();
      return false;
    }
  } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    // What the system answers when such a file is opened for writing.
    *error = error_text(ERROR_ACCESS_DENIED);
    return false;
  }
  std::filesystem::path temporary;
  const HANDLE handle = create_temporary(path, &temporary);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = system_error_text();
    return false;
  }
  file->handle = reinterpret_cast<FileHandle>(handle);
  file->temporary = temporary;
  file->target = path;
  file->open = true;
  return true;
}

void replacement_abandon(ReplacementFile* file) {
  if (!file->open) return;
  CloseHandle(handle_of(file->handle));
  DeleteFileW(file->temporary.c_str());
  file->open = false;
}

bool replacement_commit(ReplacementFile* file, std::string* error) {
  bool ok = output_file_ops->flush(file->handle);
  if (!ok) *error = system_error_text();
  file->open = false;
  if (!CloseHandle(handle_of(file->handle)) && ok) {
    *error = system_error_text();
    ok = false;
  }
  // MOVEFILE_WRITE_THROUGH returns only once the move is on disk, so no
  // flush of the folder is needed, as it is on POSIX systems.
  if (ok && !output_file_ops->move(file->temporary, file->target)) {
    *error = system_error_text();
    ok = false;
  }
  if (!ok) DeleteFileW(file->temporary.c_str());
  return ok;
}

}  // namespace ipconv

namespace ipconv {

namespace {

// Creates a new folder ".NAME.XXXXXXXX" (`tag` before the digits) beside
// `target`.
bool create_temporary_folder(const std::filesystem::path& target, const wchar_t* tag,
                             std::filesystem::path* name) {
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = L".";
  const std::uint32_t seed =
      static_cast<std::uint32_t>(GetTickCount64() << 12) ^ GetCurrentProcessId();
  for (int attempt = 0; attempt < kMaxTemporaryNameTries; ++attempt) {
    std::uint32_t value = seed + static_cast<std::uint32_t>(attempt) * 7919u;
    std::wstring suffix(9, L'.');
    for (int i = 8; i > 0; --i, value >>= 4) suffix[i] = L"0123456789abcdef"[value & 15];
    *name = directory / (L"." + target.filename().wstring() + tag + suffix);
    if (CreateDirectoryW(name->c_str(), nullptr)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return false;
}

}  // namespace

bool folder_replacement_begin(const std::filesystem::path& path, ReplacementFolder* folder,
                              std::string* error) {
  folder->reset();
  std::filesystem::path target = path;
  if (!target.has_filename()) target = target.parent_path();  // "out\" names "out"
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      *error = error_text(code);
      return false;
    }
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *error = error_text(ERROR_DIRECTORY);
    return false;
  }
  std::filesystem::path temporary;
  if (!create_temporary_folder(target, L"", &temporary)) {
    *error = system_error_text();
    return false;
  }
  folder->temporary = temporary;
  folder->target = target;
  folder->open = true;
  return true;
}

bool folder_replacement_add(ReplacementFolder* folder, const std::string& name,
                            const OutputPart* parts, std::size_t count, std::string* error) {
  const std::filesystem::path path =
      folder->temporary / std::filesystem::path(std::u8string(name.begin(), name.end()));
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = system_error_text();
    return false;
  }
  ReplacementFile file;
  file.handle = reinterpret_cast<FileHandle>(handle);
  bool ok = true;
  for (std::size_t i = 0; ok && i < count; ++i) {
    ok = replacement_write(&file, parts[i].data, parts[i].size, error);
  }
  if (ok && !output_file_ops->flush(file.handle)) {
    *error = system_error_text();
    ok = false;
  }
  if (!CloseHandle(handle) && ok) {
    *error = system_error_text();
    ok = false;
  }
  return ok;
}

void folder_replacement_abandon(ReplacementFolder* folder) {
  if (!folder->open) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder->temporary, ignored);
  folder->open = false;
}

bool folder_replacement_commit(ReplacementFolder* folder, std::string* error) {
  constexpr DWORD kMove = MOVEFILE_WRITE_THROUGH;
  const std::filesystem::path& target = folder->target;
  std::filesystem::path aside;
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // Windows cannot swap two folders: the old one is moved aside, under a
    // name of its own, and moved back if the new one cannot take its place.
    if (!create_temporary_folder(target, L".old", &aside) || !RemoveDirectoryW(aside.c_str()) ||
        !MoveFileExW(target.c_str(), aside.c_str(), kMove)) {
      *error = system_error_text();
      folder_replacement_abandon(folder);
      return false;
    }
  }
  if (!MoveFileExW(folder->temporary.c_str(), target.c_str(), kMove)) {
    *error = system_error_text();
    if (!aside.empty()) MoveFileExW(aside.c_str(), target.c_str(), kMove);
    folder_replacement_abandon(folder);
    return false;
  }
  folder->open = false;
  if (!aside.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(aside, ignored);
  }
  return true;
}

}  // namespace ipconv
