// Running a program of the build in a folder, on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "test_support.h"
#include <sys/resource.h>
#include <sys/wait.h>

namespace ipconv::test {

namespace {

struct ChildSetup {
  int stdin_fd = -1;                  // standard input when not -1, else /dev/null
  int stdout_fd = -1;                 // used as standard output when not -1
  int stderr_fd = -1;                 // used as standard error when not -1
  const char* stdout_file = nullptr;  // created in the folder otherwise
  std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE with SIGXFSZ ignored, 0 for none
  bool leak_check = true;
};

// Starts `argv[0]` in `dir` with standard input at end of file.
pid_t start_child(const std::filesystem::path& dir, const std::vector<char*>& argv,
                  const ChildSetup& setup) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(126);
  if (setup.stdin_fd != -1) {
    dup2(setup.stdin_fd, STDIN_FILENO);
    close(setup.stdin_fd);
  } else if (std::freopen("/dev/null", "rb", stdin) == nullptr) {
    _exit(126);
  }
  if (setup.stdout_fd != -1) {
    dup2(setup.stdout_fd, STDOUT_FILENO);
    close(setup.stdout_fd);
  } else if (std::freopen(setup.stdout_file, "wb", stdout) == nullptr) {
    _exit(126);
  }
  if (setup.stderr_fd != -1) {
    dup2(setup.stderr_fd, STDERR_FILENO);
    close(setup.stderr_fd);
  }
  if (setup.file_size_limit != 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{setup.file_size_limit, setup.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (!setup.leak_check) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  execv(argv[0], argv.data());
  _exit(127);
}

int wait_child(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<char*> argv_of(const char* program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

}  // namespace

bool is_root() { return geteuid() == 0; }

RunResult run_program(const std::filesystem::path& dir, const char* program,
                      const std::vector<std::string>& args, std::uint64_t file_size_limit,
                      const std::string* input) {
  int out_fds[2];
  int err_fds[2];
  int in_fds[2] = {-1, -1};
  if (pipe2(out_fds, O_CLOEXEC) != 0 || pipe2(err_fds, O_CLOEXEC) != 0) return {};
  if (input != nullptr && pipe2(in_fds, O_CLOEXEC) != 0) return {};
  ChildSetup setup;
  setup.stdin_fd = in_fds[0];
  setup.stdout_fd = out_fds[1];
  setup.stderr_fd = err_fds[1];
  setup.file_size_limit = file_size_limit;
  const pid_t pid = start_child(dir, argv_of(program, args), setup);
  close(out_fds[1]);
  close(err_fds[1]);
  std::thread feeder;
  if (input != nullptr) {
    close(in_fds[0]);
    feeder = std::thread([fd = in_fds[1], input] {
      std::signal(SIGPIPE, SIG_IGN);
      std::size_t done = 0;
      while (done < input->size()) {
        const ssize_t n = ::write(fd, input->data() + done, input->size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fd);
    });
  }
  RunResult result;
  std::thread error_reader([&] { result.error = read_all(err_fds[0]); });
  result.output = read_all(out_fds[0]);
  error_reader.join();
  if (feeder.joinable()) feeder.join();
  result.exit_status = wait_child(pid);
  return result;
}

std::vector<RunResult> run_ipconv_in_each(const std::vector<std::filesystem::path>& dirs) {
  constexpr std::size_t kAtOnce = 8;
  ChildSetup setup;
  setup.stdout_file = "console.out";
  // Leak checking at exit costs more than the run itself; the other
  // end-to-end tests keep it on for the same code paths.
  setup.leak_check = false;
  setup.stderr_fd = open("/dev/null", O_WRONLY);  // a reason for each refused source
  const std::vector<char*> argv = argv_of(IPCONV_BINARY, {});
  std::vector<RunResult> results(dirs.size());
  for (std::size_t first = 0; first < dirs.size(); first += kAtOnce) {
    const std::size_t last = std::min(first + kAtOnce, dirs.size());
    std::vector<pid_t> pids;
    for (std::size_t i = first; i < last; ++i) pids.push_back(start_child(dirs[i], argv, setup));
    for (std::size_t i = first; i < last; ++i) {
      results[i].exit_status = wait_child(pids[i - first]);
      std::ifstream in(dirs[i] / "console.out", std::ios::binary);
      results[i].output.assign(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
    }
  }
  close(setup.stderr_fd);
  return results;
}

}  // namespace ipconv::test
