// Running a program of the build in a folder, on Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "test_support.h"
#include "text/text.h"

namespace ipconv::test {
namespace {

// The build names its programs by host paths; a cross-built test runs under
// Wine, which shows the host's root as drive Z:.
std::wstring program_path(const char* program) {
  std::wstring path(program, program + std::char_traits<char>::length(program));
  if (!path.empty() && path[0] == L'/') {
    path.insert(0, L"Z:");
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
  }
  return path;
}

// One argument, quoted for the C runtime's command-line parser.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};

}  // namespace

bool is_root() { return false; }

namespace {

// What a run that could not start reports: the step and Windows' error code,
// so that a failure of the harness is not mistaken for one of the program.
RunResult not_started(const char* step) {
  RunResult result;
  result.error =
      std::string("test harness: ") + step + " failed with error " + std::to_string(GetLastError());
  return result;
}

RunResult run_once(const std::filesystem::path& dir, const char* program,
                   const std::vector<std::string>& args, const std::string* input) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle input_read, input_write, out_read, out_write, err_read, err_write;
  if (input != nullptr) {
    if (!CreatePipe(&input_read.h, &input_write.h, &inherit, 0)) return not_started("CreatePipe");
    SetHandleInformation(input_write.h, HANDLE_FLAG_INHERIT, 0);
  } else {
    input_read.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  }
  if (input_read.h == INVALID_HANDLE_VALUE) return not_started("opening NUL");
  if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) ||
      !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
    return not_started("CreatePipe");
  }
  SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);

  const std::wstring path = program_path(program);
  std::wstring command = quoted(path);
  for (const std::string& arg : args) command += L" " + quoted(utf8_path(arg).wstring());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input_read.h;
  startup.hStdOutput = out_write.h;
  startup.hStdError = err_write.h;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                      &startup, &process)) {
    return not_started("CreateProcessW");
  }
  CloseHandle(process.hThread);
  for (Handle* child_end : {&input_read, &out_write, &err_write}) {
    CloseHandle(child_end->h);
    child_end->h = INVALID_HANDLE_VALUE;
  }

  const auto read_all = [](HANDLE from, std::string* to) {
    char buffer[4096];
    DWORD n;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) to->append(buffer, n);
  };
  RunResult result;
  std::thread feeder;
  if (input != nullptr) {
    feeder = std::thread([&] {
      DWORD n;
      WriteFile(input_write.h, input->data(), static_cast<DWORD>(input->size()), &n, nullptr);
      CloseHandle(input_write.h);
      input_write.h = INVALID_HANDLE_VALUE;
    });
  }
  std::thread error_reader([&] { read_all(err_read.h, &result.error); });
  read_all(out_read.h, &result.output);
  error_reader.join();
  if (feeder.joinable()) feeder.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  result.exit_status = static_cast<int>(code);
  return result;
}

}  // namespace

RunResult run_program(const std::filesystem::path& dir, const char* program,
                      const std::vector<std::string>& args, std::uint64_t file_size_limit,
                      const std::string* input) {
  if (file_size_limit != 0) throw std::logic_error("file size limits are POSIX only");
  // Wine on a busy machine now and then fails to start a process; a start
  // that fails is tried again, a program that ran is never run twice.
  RunResult result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = run_once(dir, program, args, input);
    if (result.error.rfind("test harness: ", 0) != 0) break;
    Sleep(200);
  }
  return result;
}

std::vector<RunResult> run_ipconv_in_each(const std::vector<std::filesystem::path>& dirs) {
  std::vector<RunResult> results;
  results.reserve(dirs.size());
  for (const auto& dir : dirs) results.push_back(run_program(dir, IPCONV_BINARY, {}));
  return results;
}

}  // namespace ipconv::test
