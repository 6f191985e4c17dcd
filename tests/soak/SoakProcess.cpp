/*
 * Runs and supervises child processes, with small clock and file helpers beside them.
 * TChild::Start spawns the program, Poll or Kill reaps it, and the saved wait status then answers
 * ExitCode and TermSignal. FPid and FEnded carry the state: signals and waits go out only while a
 * child is started and not yet reaped. Deadlines are NowMs values from the monotonic clock, so
 * changes to the wall clock do not move them.
 */
#include "SoakProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace soak {

uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t NowMs() {
  return NowUs() / 1000;
}

void SleepMs(unsigned ms) {
  usleep(ms * 1000u);
}

TChild::~TChild() {
  if (Running()) Kill();
}

bool TChild::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& outPath, const std::string& errPath) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Comparing with the "=" included keeps longer names apart: for HOME, "HOME=/x" replaces the
    // entry but "HOMEDIR=/x" does not.
    for (const std::string& mine : env)
      replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) envText.push_back(entry);
  }
  envText.insert(envText.end(), env.begin(), env.end());
  // These point into envText and argText, which must not change until posix_spawn returns.
  std::vector<char*> envp, args;
  for (std::string& e : envText)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = argv;
  for (std::string& a : argText)
    args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  const int rc = posix_spawn(&FPid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    FPid = -1;
    return false;
  }
  FEnded = false;
  return true;
}

bool TChild::Poll() {
  // Without the guard, a pid of -1 would make waitpid reap any child, and a reaped pid may already
  // belong to another process.
  if (FPid <= 0 || FEnded) return FEnded;
  int status = 0;
  const pid_t r = waitpid(FPid, &status, WNOHANG);
  if (r == FPid) {
    FEnded = true;
    FStatus = status;
  }
  return FEnded;
}

bool TChild::WaitUntil(uint64_t deadlineMs) {
  while (!Poll()) {
    // Tested after Poll, so a child that has ended counts as ended even past the deadline.
    if (NowMs() >= deadlineMs) return false;
    SleepMs(20);
  }
  return true;
}

void TChild::Signal(int sig) {
  if (Running()) ::kill(FPid, sig);
}

void TChild::Kill() {
  if (!Running()) return;
  ::kill(FPid, SIGKILL);
  int status = 0;
  // Can block without a deadline, since SIGKILL cannot be caught or ignored.
  if (waitpid(FPid, &status, 0) == FPid) FStatus = status;
  FEnded = true;
}

int TChild::ExitCode() const {
  return FEnded && WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
}

int TChild::TermSignal() const {
  return FEnded && WIFSIGNALED(FStatus) ? WTERMSIG(FStatus) : 0;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Tail(const std::string& path, int lines) {
  std::ifstream in(path);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);)
    all.push_back(line);
  std::string out;
  // The test comes before the unsigned subtraction, which would wrap for short files: 12 lines
  // with a limit of 10 start at index 2, 3 lines at 0.
  for (size_t i = all.size() > static_cast<size_t>(lines) ? all.size() - lines : 0; i < all.size();
       ++i)
    out += "    | " + all[i] + "\n";
  return out;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // With ec, a failed removal is ignored instead of throwing.
  std::filesystem::remove_all(path, ec);
}

}  // namespace soak
