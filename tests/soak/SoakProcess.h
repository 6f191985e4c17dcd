// Child processes for the soak: started with their output in files, waited
// for with a deadline, and killed on purpose.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

uint64_t NowMs();
uint64_t NowUs();
void SleepMs(unsigned ms);

class TChild {
 public:
  TChild() = default;
  ~TChild();  // a child still running is killed and reaped
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // argv[0] is the program's path; env entries "NAME=value" replace or add
  // to this process's environment. stdout and stderr go to the files.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& outPath, const std::string& errPath);

  // True once the child has ended (reaped); false when it still runs at the
  // deadline (NowMs() value).
  bool WaitUntil(uint64_t deadlineMs);
  bool Poll();  // reaps without waiting; true once ended
  void Signal(int sig);
  // SIGKILL and reap.
  void Kill();

  pid_t Pid() const { return FPid; }
  bool Running() const { return FPid > 0 && !FEnded; }
  bool Ended() const { return FEnded; }
  // After the end: the exit code, or -1 when a signal ended it.
  int ExitCode() const;
  int TermSignal() const;  // 0 unless a signal ended it

 private:
  pid_t FPid = -1;
  bool FEnded = false;
  int FStatus = 0;
};

bool FileExists(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// The last `lines` lines of a text file, each indented.
std::string Tail(const std::string& path, int lines);
void RemoveTree(const std::string& path);

}  // namespace soak
