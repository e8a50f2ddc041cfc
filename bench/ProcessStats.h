#pragma once
// CPU time in nanoseconds (of this thread, this process, or another process the benchmark started), and what a
// benchmark reads of another process: resident memory and the bytes it writes, from /proc.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vosperine::bench {

inline double secondsOf(const timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// The CPU time of the calling thread, in seconds, to the nanosecond.
inline double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return secondsOf(now);
}

// The CPU time of this process (every thread), in seconds, to the nanosecond.
inline double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return secondsOf(now);
}

// The CPU time of another process (every thread, user and system), in seconds, read from its CPU clock to the
// nanosecond. The scheduler's tick counts of /proc/<pid>/stat (10 ms each) stand in only when the clock cannot be
// read; 0 when the process is gone.
inline double cpuSeconds(pid_t pid) {
  clockid_t clock{};
  timespec now{};
  if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &now) == 0) return secondsOf(now);
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of one thread of another process, given its folder /proc/<pid>/task/<tid>, in seconds: the
// scheduler's run time of the thread (schedstat), to the nanosecond. 0 when it cannot be read.
inline double taskCpuSeconds(const std::string& taskFolder) {
  std::ifstream in(taskFolder + "/schedstat");
  double nanoseconds = 0;
  if (!(in >> nanoseconds)) return 0;
  return nanoseconds * 1e-9;
}

inline double residentMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// What a process has written so far, from its I/O accounting (/proc/<pid>/io): `passed` counts the bytes it handed
// to write calls (files, pipes, event counters; not sockets' send), `stored` the file data it dirtied for storage, in
// whole pages. Both 0 when they cannot be read.
struct WrittenBytes {
  double passed = 0;
  double stored = 0;
};
inline WrittenBytes writtenBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  WrittenBytes written;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("wchar:", 0) == 0) written.passed = std::stod(line.substr(6));
    if (line.rfind("write_bytes:", 0) == 0) written.stored = std::stod(line.substr(12));
  }
  return written;
}

// Resident memory of a process by what holds it: anonymous memory (heap, stacks, images), and each mapped file
// (libraries, fonts, caches), in megabytes, from /proc/<pid>/smaps.
struct MemoryShare {
  std::string what;
  double megabytes = 0;
};
inline std::vector<MemoryShare> residentByMapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, double> kilobytes;
  std::string current;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode   path": the path, or the kind of anonymous memory.
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, path;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields, path);
      path.erase(0, path.find_first_not_of(' '));
      current = path.empty() ? "[anonymous]" : path;
    } else if (line.rfind("Rss:", 0) == 0) {
      kilobytes[current] += std::stod(line.substr(4));
    }
  }
  std::vector<MemoryShare> shares;
  for (const auto& [what, kb] : kilobytes) shares.push_back({what, kb / 1024.0});
  std::sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) { return a.megabytes > b.megabytes; });
  return shares;
}

// Starts a desktop program on the offscreen platform (on the X server at `display` when one is given) with its data,
// configuration and runtime folders under `home`; -1 when it cannot be started.
inline pid_t spawnOffscreen(std::string program, const std::string& home, const std::string& display = {}) {
  std::vector<std::string> environment = {display.empty() ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=xcb",
                                           "XDG_DATA_HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                           "XDG_RUNTIME_DIR=" + home, "HOME=" + home};
  if (!display.empty()) environment.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// Lets a started program settle, then reports per iteration its CPU time over `rest` as a share of one core and its
// resident memory at the end; stops the program afterwards.
inline void watchAtRest(benchmark::State& state, pid_t pid, std::chrono::seconds settle, std::chrono::seconds rest) {
  std::this_thread::sleep_for(settle);
  for (auto _ : state) {
    const double before = cpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(rest);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    state.counters["cpu_percent_of_core"] = (cpuSeconds(pid) - before) / elapsed * 100;
    state.counters["resident_MB"] = residentMegabytes(pid);
    // What holds it, for the one reading the figures: anonymous memory, then the largest mapped files.
    const auto shares = residentByMapping(pid);
    double libraries = 0;
    for (const auto& share : shares) {
      if (share.what.find(".so") != std::string::npos) libraries += share.megabytes;
      if (share.megabytes >= 0.25) std::fprintf(stderr, "  %8.2f MB  %s\n", share.megabytes, share.what.c_str());
    }
    state.counters["libraries_MB"] = libraries;
    for (const auto& share : shares)
      if (share.what == "[anonymous]" || share.what == "[heap]") state.counters[share.what.substr(1, 4) + "_MB"] = share.megabytes;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// An X server of its own (Xvfb) for as long as the object lives; display() is empty when it could not start.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& screen = "1920x1280x24") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program = "/usr/bin/Xvfb";
    std::vector<std::string> arguments{program, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                       "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const bool started = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (!started) {
      ::close(fds[0]);
      pid_ = -1;
      return;
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vosperine::bench
