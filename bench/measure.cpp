// ipconv-measure RUNS DIR COMMAND [ARGS...]
// Runs COMMAND in DIR RUNS times with standard input at end of file and
// standard output discarded, and prints "MEDIAN_MS PEAK_KB": the median wall
// time and the largest peak resident set of the runs (from wait4).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ipconv-measure RUNS DIR COMMAND [ARGS...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<double> times;
  long peak_kb = 0;
  for (int run = 0; run < runs; ++run) {
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      if (chdir(argv[2]) != 0) _exit(126);
      execv(argv[3], argv + 3);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "ipconv-measure: %s failed\n", argv[3]);
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.2f %ld\n", times[times.size() / 2], peak_kb);
  return 0;
}
