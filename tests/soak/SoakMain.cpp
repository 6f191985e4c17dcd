// zarn-soak: seeded fault-injected sessions of the console check against the
// simulated logger, and saves interrupted by kill -9. Prints one line per
// session and a summary; exits 1 when any session failed.
//
//   zarn-soak --sim PATH --check PATH --key PRIVATE.blob [--sessions N]
//             [--first-seed S] [--kill-saves K] [--kill-records R] [--jobs J]
//             [--fault-max F] [--work DIR] [--keep]
//   zarn-soak --compare FILE.lfz TRUTH.json --key PRIVATE.blob [--records N]
//             (one saved file against a truth file, row by row)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SoakProcess.h"
#include "SoakSession.h"
#include "SoakTruth.h"

namespace {

// One run to hand to a worker. plan is only text for the report; the worker gets its real plan
// from seed and the options.
struct TTask {
  bool killSave = false;
  uint64_t seed = 0;
  std::string name, dir, plan;
};

// Defaults for a soak run. The three tool paths have none, so ParseArgs insists on them.
struct TOptions {
  soak::TSoakTools tools;
  int sessions = 20;
  uint64_t firstSeed = 1;
  int killSaves = 3;
  int killRecords = 120;
  int jobs = 4;
  double faultMax = 0.10;
  std::string work;
  bool keep = false;
};

const char kUsage[] =
    "usage: zarn-soak --sim PATH --check PATH --key PRIVATE.blob [--sessions N]\n"
    "                 [--first-seed S] [--kill-saves K] [--kill-records R] [--jobs J]\n"
    "                 [--fault-max F] [--work DIR] [--keep]\n"
    "       zarn-soak --compare FILE.lfz TRUTH.json --key PRIVATE.blob [--records N]\n";

// Fills o from the command line and returns false for an unknown option, a missing value or a
// number out of range. Text that is not a number reads as 0, which --kill-records and --fault-max
// reject. --jobs is raised to at least 1, since with 0 main could never start a task.
bool ParseArgs(int argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    // Moves i onto the value, so the loop's own ++i then steps past it. Call it only when hasValue
    // is true, and once per option.
    auto value = [&] { return std::string(argv[++i]); };
    if (a == "--keep")
      o.keep = true;
    else if (!hasValue)
      return false;
    else if (a == "--sim")
      o.tools.sim = value();
    else if (a == "--check")
      o.tools.check = value();
    else if (a == "--key")
      o.tools.key = value();
    else if (a == "--sessions")
      o.sessions = std::atoi(value().c_str());
    else if (a == "--first-seed")
      o.firstSeed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--kill-saves")
      o.killSaves = std::atoi(value().c_str());
    else if (a == "--kill-records")
      o.killRecords = std::atoi(value().c_str());
    else if (a == "--jobs")
      o.jobs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--fault-max")
      o.faultMax = std::atof(value().c_str());
    else if (a == "--work")
      o.work = value();
    else
      return false;
  }
  return !o.tools.sim.empty() && !o.tools.check.empty() && !o.tools.key.empty() &&
         o.sessions >= 0 && o.killSaves >= 0 && o.killRecords > 0 && o.faultMax >= 0.01 &&
         o.faultMax <= 1;
}

// Passes the result from the worker to the parent, which share no memory after the fork.
// ReadResult reads the fields back by position, so both must keep the same order. outcome and line
// must each fit on one line; details comes last because it may span several.
void WriteResult(const std::string& dir, const soak::TSessionResult& r) {
  std::ofstream out(dir + "/result.txt");
  out << (r.passed ? 1 : 0) << "\n"
      << r.outcome << "\n"
      << r.seconds << "\n"
      << r.line << "\n"
      << r.details;
}

soak::TSessionResult ReadResult(const std::string& dir) {
  soak::TSessionResult r;
  std::ifstream in(dir + "/result.txt");
  std::string passed, seconds;
  // No first line means the worker died before WriteResult or could not write the file. The other
  // fields then keep their defaults.
  if (!std::getline(in, passed)) {
    r.line = "the session's worker ended without a result";
    return r;
  }
  std::getline(in, r.outcome);
  std::getline(in, seconds);
  std::getline(in, r.line);
  std::stringstream rest;
  rest << in.rdbuf();
  r.details = rest.str();
  r.passed = passed == "1";
  r.seconds = std::atof(seconds.c_str());
  return r;
}

// Runs one task in a child process of its own, so sessions run side by side.
pid_t StartWorker(const TTask& t, const TOptions& o) {
  const pid_t pid = fork();
  // The parent returns at once with the child's pid; everything below runs in the child.
  if (pid != 0) return pid;
  mkdir(t.dir.c_str(), 0755);
  soak::TSessionResult r =
      t.killSave ? soak::RunKillWhileSaving(t.seed, o.killRecords, o.tools, t.dir)
                 : soak::RunSession(soak::PlanSession(t.seed, o.faultMax), o.tools, t.dir);
  WriteResult(t.dir, r);
  // _exit does not flush stdio, so buffered output has to be written out here.
  std::fflush(nullptr);
  // Skips the exit handlers and static destructors inherited from the parent. The code is 0 even
  // for a failed session, because the verdict travels in result.txt.
  _exit(0);
}

}  // namespace

// One saved file against a truth file: what differs, or nothing.
int CompareOnly(int argc, char** argv) {
  std::string lfz, truth, key;
  int records = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Needs two values after it, hence i + 2; with fewer, the argument falls through to the usage
    // text and exit code 2.
    if (a == "--compare" && i + 2 < argc) {
      lfz = argv[++i];
      truth = argv[++i];
    } else if (a == "--key" && i + 1 < argc) {
      key = argv[++i];
    } else if (a == "--records" && i + 1 < argc) {
      records = std::atoi(argv[++i]);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Each returned string is one difference, so an empty list means a match and exit code 0.
  const std::vector<std::string> d =
      soak::CompareLockedFile(lfz, key, soak::ReadTruth(truth), records);
  for (const std::string& line : d)
    std::printf("%s\n", line.c_str());
  std::printf("%s\n", d.empty() ? "every row matches" : "differs");
  return d.empty() ? 0 : 1;
}

int main(int argc, char** argv) {
  // Recognised only as the first argument; ParseArgs rejects it anywhere else.
  if (argc > 1 && std::string(argv[1]) == "--compare") return CompareOnly(argc, argv);
  TOptions o;
  if (!ParseArgs(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The pid keeps soaks running at the same time in separate directories.
  if (o.work.empty()) o.work = "/tmp/zarn-soak-" + std::to_string(getpid());
  mkdir(o.work.c_str(), 0755);

  std::vector<TTask> tasks;
  for (int i = 0; i < o.sessions; ++i) {
    TTask t;
    // Seeds run on from firstSeed: --first-seed 100 --sessions 3 gives 100, 101 and 102. To repeat
    // the last one alone, pass --first-seed 102 --sessions 1 with the same --fault-max, which also
    // shapes the plan.
    t.seed = o.firstSeed + static_cast<uint64_t>(i);
    t.name = "seed " + std::to_string(t.seed);
    t.dir = o.work + "/session-" + std::to_string(t.seed);
    t.plan = soak::PlanSession(t.seed, o.faultMax).Describe();
    tasks.push_back(t);
  }
  for (int i = 0; i < o.killSaves; ++i) {
    TTask t;
    t.killSave = true;
    // These reuse the seeds of the sessions above, so the directory prefix is what keeps the two
    // kinds apart.
    t.seed = o.firstSeed + static_cast<uint64_t>(i);
    t.name = "kill-save " + std::to_string(t.seed);
    t.dir = o.work + "/kill-save-" + std::to_string(t.seed);
    t.plan = std::to_string(o.killRecords) + " records, check killed around its save";
    tasks.push_back(t);
  }
  // Kill-while-saving runs download the most: start them first.
  std::stable_partition(tasks.begin(), tasks.end(), [](const TTask& t) { return t.killSave; });

  std::printf("zarn-soak: %d sessions from seed %llu, %d kill-while-saving runs, %d at a time\n",
              o.sessions, static_cast<unsigned long long>(o.firstSeed), o.killSaves, o.jobs);
  // Must happen before the first fork: a child inherits unflushed text and would print it again in
  // its own fflush.
  std::fflush(stdout);
  const uint64_t t0 = soak::NowMs();
  // Maps each live worker to its index in tasks, so tasks must not be reordered from here on.
  std::map<pid_t, size_t> running;
  size_t next = 0;
  int failed = 0;
  std::map<std::string, int> outcomes, killOutcomes;
  double longest = 0;
  // Tops up the workers to o.jobs, then blocks until one ends and reports it. With 23 tasks and 4
  // jobs, a fifth starts only after one of the first four is reaped. Results therefore print in
  // order of finishing, not of seed.
  while (next < tasks.size() || !running.empty()) {
    while (next < tasks.size() && static_cast<int>(running.size()) < o.jobs) {
      running[StartWorker(tasks[next], o)] = next;
      ++next;
    }
    int status = 0;
    const pid_t pid = wait(&status);
    if (pid < 0) break;
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    const TTask& t = tasks[it->second];
    // Only the map entry goes; t refers into tasks and stays valid.
    running.erase(it);
    const soak::TSessionResult r = ReadResult(t.dir);
    longest = std::max(longest, r.seconds);
    if (t.killSave)
      killOutcomes[r.outcome]++;
    else
      outcomes[r.outcome]++;
    std::printf("%s %s (%s): %s [%.1f s]\n", r.passed ? "ok  " : "FAIL", t.name.c_str(),
                t.plan.c_str(), r.line.c_str(), r.seconds);
    // A failed run keeps its directory for study, with or without --keep.
    if (!r.passed) {
      ++failed;
      std::printf("%s    kept in %s\n", r.details.c_str(), t.dir.c_str());
    } else if (!o.keep) {
      soak::RemoveTree(t.dir);
    }
    // Also empties the buffer before the next fork.
    std::fflush(stdout);
  }
  const double total = static_cast<double>(soak::NowMs() - t0) / 1000;
  std::printf("\nzarn-soak: %zu runs, %d failed, %.1f s (longest %.1f s)\n", tasks.size(), failed,
              total, longest);
  std::printf("  sessions:");
  for (const auto& [k, n] : outcomes)
    std::printf(" %s %d,", k.c_str(), n);
  std::printf("\n  kill-while-saving:");
  for (const auto& [k, n] : killOutcomes)
    std::printf("\n    %s: %d", k.c_str(), n);
  std::printf("\n");
  // rmdir removes only an empty directory, so a --work directory holding anything else stays.
  if (failed == 0 && !o.keep) rmdir(o.work.c_str());
  return failed == 0 ? 0 : 1;
}
