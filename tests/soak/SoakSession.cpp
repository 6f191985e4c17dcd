/*
 * Draws a plan of faults from a seed, runs the simulator and the check as child processes through
 * it, and judges the check by its output, its exit code and the file it saved. PlanSession fills a
 * TSessionPlan; RunSession turns that into simulator options, kills the simulator in mid-run if
 * planned, then repeats the download against a simulator without faults. RunKillWhileSaving
 * instead watches for the temporary file of the save and kills the check. In both, the simulator
 * must be up before the check starts, and a truth file is read after its simulator has been ended.
 * Findings gather as text in lists, and a run passes when these are empty.
 */
#include "SoakSession.h"

#include <signal.h>
#include <sys/stat.h>

#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "SoakProcess.h"
#include "SoakTruth.h"

namespace soak {

namespace {

constexpr int kCom = 7;
// A session's first check may wait out the link engine's full retry limit
// (300 sends 250 ms apart) and the console's own bounds; beyond this it hangs.
constexpr uint64_t kFirstCheckBoundMs = 240000;
constexpr uint64_t kNextCheckBoundMs = 90000;
constexpr int kNextRecords = 15;  // not a multiple of the batch size of ten
constexpr uint32_t kPeriod = 900;
constexpr uint32_t kNormalSampleInt = 3;  // the normal interval for periods of a minute or more

// Draws straight from the engine, whose sequence the C++ standard fixes, and not through the
// standard distributions, whose results may differ between libraries. A seed thus replays the same
// session everywhere.
class TRng {
 public:
  // The multiplier is odd, so different seeds still give different engine seeds after the wrap at
  // 64 bits, while neighbouring seeds end up far apart.
  explicit TRng(uint64_t seed) : FGen(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
  // Yields 0 to n - 1. n must not be zero.
  uint64_t Below(uint64_t n) { return FGen() % n; }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2 to the 53rd: the
  // result is at least 0 and below 1.
  double Unit() { return static_cast<double>(FGen() >> 11) * (1.0 / 9007199254740992.0); }
  bool Chance(double p) { return Unit() < p; }

 private:
  std::mt19937_64 FGen;
};

// For example, Fixed(0.0347, 3) gives "0.035". Longer text would be cut to fit the buffer.
std::string Fixed(double v, int places) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

// The check's output, as far as the verdicts go.
struct TCheckOutput {
  std::string text;
  bool worked = false, partial = false, failedPartWay = false, lost = false, anyFailed = false;
  // -1 stands for no such line, since 0 is a real count: contact lost before the first record.
  int lostAfter = -1;  // "Download FAILED: contact was lost after N of M records."
  bool sanitizer = false, restoredSampling = false;

  // Finds verdicts by fixed phrases, so a change in the console's wording must be made here too.
  // Verdicts come from standard output only; the sanitizer markers are sought in both streams.
  explicit TCheckOutput(const std::string& out, const std::string& err) {
    text = out;
    worked = Has("Download worked: ");
    partial = Has("Partial data saved: ");
    failedPartWay = Has("Download FAILED part way through.");
    lost = Has("Contact with the logger was lost");
    const char* const lostLine = "Download FAILED: contact was lost after ";
    // atoi stops at the first character that is not a digit, so "after 12 of 40 records" gives 12.
    if (const size_t at = text.find(lostLine); at != std::string::npos)
      lostAfter = std::atoi(text.c_str() + at + std::strlen(lostLine));
    anyFailed = Has("FAILED");
    restoredSampling = Has("left slowed by an earlier download that did not finish");
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                               "runtime error:", "UndefinedBehaviorSanitizer", "terminate called"})
      sanitizer = sanitizer || out.find(marker) != std::string::npos ||
                  err.find(marker) != std::string::npos;
  }
  bool Has(const char* s) const { return text.find(s) != std::string::npos; }
};

// Paths inside one session's directory, which must exist already: mkdir makes only the last level.
// The first and the next connection share the terminal link and the home directory.
struct TSessionFiles {
  std::string dir, tty, home;
  explicit TSessionFiles(const std::string& d) : dir(d), tty(d + "/tty"), home(d + "/home") {
    mkdir(home.c_str(), 0755);
  }
};

// The options common to all simulators here. Callers append their faults to the returned list.
std::vector<std::string> SimArgs(const TSoakTools& tools, const TSessionFiles& f, uint64_t seed,
                                 int records, const std::string& truth) {
  return {tools.sim,
          "--baud",
          "0",
          "--seed",
          std::to_string(seed),
          "--records",
          std::to_string(records),
          "--not-logging",
          "--link",
          f.tty,
          "--truth",
          truth};
}

// Starts the simulator and waits for its terminal link.
bool StartSim(TChild& sim, std::vector<std::string> args, const TSessionFiles& f,
              const std::string& name) {
  ::unlink(f.tty.c_str());
  // The old link has to go before the start, because the loop below takes its presence as the sign
  // of readiness. A link left by an earlier simulator in the same directory would end the wait at
  // once.
  if (!sim.Start(args, {}, f.dir + "/" + name + ".out", f.dir + "/" + name + ".err")) return false;
  // Looks every 5 ms for at most ten seconds.
  for (uint64_t end = NowMs() + 10000; NowMs() < end; SleepMs(5)) {
    if (FileExists(f.tty)) return true;
    // A simulator that ended before making its link will not make one, so there is no point in
    // waiting out the time.
    if (sim.Poll()) return false;
  }
  return false;
}

bool StartCheck(TChild& check, const TSoakTools& tools, const TSessionFiles& f,
                const std::string& target, const std::string& name) {
  // The --port option maps the COM name given to --check onto the simulator's terminal link, here
  // COM7.
  const std::vector<std::string> args = {tools.check,
                                         "--check",
                                         "COM" + std::to_string(kCom),
                                         "--port",
                                         "COM" + std::to_string(kCom) + "=" + f.tty,
                                         "--download",
                                         target,
                                         "--accept-terms"};
  // Home and configuration point into the session directory, so settings of the user running the
  // test neither influence the check nor get changed by it. The offscreen platform lets Qt start
  // without a display.
  const std::vector<std::string> env = {"HOME=" + f.home, "XDG_CONFIG_HOME=" + f.home + "/.config",
                                        "QT_QPA_PLATFORM=offscreen"};
  return check.Start(args, env, f.dir + "/" + name + ".out", f.dir + "/" + name + ".err");
}

// The name must be the one given to StartSim or StartCheck, which derive the .out and .err files
// from it.
std::string Excerpt(const TSessionFiles& f, const std::string& name) {
  std::string s = "  " + name + " output (last lines):\n" + Tail(f.dir + "/" + name + ".out", 14);
  const std::string err = Tail(f.dir + "/" + name + ".err", 8);
  if (!err.empty()) s += "  " + name + " errors:\n" + err;
  return s;
}

// Indents deeper than the findings themselves, so a list of file differences reads as part of the
// finding it is appended to.
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v)
    s += "    " + x + "\n";
  return s;
}

// The verdicts every run of the check must keep, whatever the logger did.
void JudgeEnd(TChild& check, const TCheckOutput& o, bool exit2Allowed,
              std::vector<std::string>& bad) {
  // Comes first and returns: for a check killed at its bound, the signal and exit code tell
  // nothing about its own verdict, and would only add findings with the same cause.
  if (!check.Ended()) {
    bad.push_back("the check hung (killed at its time bound)");
    return;
  }
  if (check.TermSignal() != 0)
    bad.push_back("the check died of signal " + std::to_string(check.TermSignal()));
  if (o.sanitizer) bad.push_back("a sanitizer or runtime error report");
  const int code = check.ExitCode();
  // A finding even when exit code and FAILED lines agree with each other, since the download is
  // expected to end by a cause of its own.
  if (o.Has("The download made no progress for"))
    bad.push_back(
        "the download stalled: it was ended only by the console's own bound on no progress, "
        "with neither a FAILED line nor lost contact");
  // RunSession permits code 2 only where the simulator gets killed, as the check may then find
  // nobody to talk to.
  if (code == 2 && !exit2Allowed) bad.push_back("exit code 2 (could not run)");
  // From here on the exit code is held against the text: 0 must not stand beside a failure, and 1
  // needs a reason in the output. The word "within" counts as such a reason, being taken as a step
  // that overran its time.
  if (code == 0 && (o.anyFailed || o.lost)) bad.push_back("exit code 0 with a FAILED or lost line");
  if (code == 1 && !o.anyFailed && !o.lost && !o.Has("within"))
    bad.push_back("exit code 1 without a FAILED line or an unfinished step");
  // A death by signal has been reported above, so its exit code is not reported again.
  if (code != 0 && code != 1 && code != 2 && check.TermSignal() == 0)
    bad.push_back("exit code " + std::to_string(code));
}

}  // namespace

std::string TSessionPlan::Describe() const {
  std::string s = std::to_string(records) + " records";
  if (gaps) s += " with gaps";
  // The joining word depends on gaps: "40 records with gaps and interruptions", but "40 records
  // with interruptions".
  if (interruptions) s += gaps ? " and interruptions" : " with interruptions";
  switch (event) {
    case evNone:
      break;
    case evFailAfter:
      s += ", reply 91 after " + std::to_string(eventArg);
      break;
    case evSilentAfterRecords:
      s += ", silent after " + std::to_string(eventArg) + " records";
      break;
    case evSilentAfterSecs:
      s += ", silent after " + std::to_string(eventArg) + " s";
      break;
    case evKillSim:
      s += ", simulator killed at " + Fixed(killAtMs / 1000.0, 1) + " s";
      break;
    case evEndOnly:
      s += ", log data requests answered by reply 90 alone";
      break;
  }
  if (!lineFaults.empty()) {
    s += ",";
    // The list is flat, option then value, so its length must stay even. substr(2) drops the two
    // dashes: "--drop", "0.034" reads as "drop 0.034".
    for (size_t i = 0; i < lineFaults.size(); i += 2)
      s += " " + lineFaults[i].substr(2) + " " + lineFaults[i + 1];
  }
  return s;
}

// The order of the draws is part of what a seed means. A draw added, removed or moved changes
// everything after it, and a seed noted from an earlier failure then no longer replays that
// session. faultMax should be at least 0.01, the lower end of the rates.
TSessionPlan PlanSession(uint64_t seed, double faultMax) {
  TRng rng(seed);
  TSessionPlan p;
  p.seed = seed;
  // Gives 20 to 80 records.
  p.records = 20 + static_cast<int>(rng.Below(61));
  p.gaps = rng.Chance(0.35);
  p.interruptions = rng.Chance(0.35);
  // One draw decides the event by running limits. Out of 100: 28 none, 20 fail-after, 20 simulator
  // killed, 12 silent after records, 12 silent after seconds, 8 end only.
  const uint64_t pick = rng.Below(100);
  if (pick < 28) {
    p.event = TSessionPlan::evNone;
  } else if (pick < 48) {
    p.event = TSessionPlan::evFailAfter;
    // Between 0 and records - 1, so the failure comes before the download is complete. 0 is wanted
    // too: RunSession expects another message when nothing arrived.
    p.eventArg = static_cast<int>(rng.Below(static_cast<uint64_t>(p.records)));
  } else if (pick < 68) {
    // The window grows by 50 ms for each record. With 40 records it spans 200 to 4699 ms.
    p.event = TSessionPlan::evKillSim;
    // From the connection to the end of the download.
    p.killAtMs = 200 + static_cast<unsigned>(rng.Below(2500 + 50u * p.records));
  } else if (pick < 80) {
    p.event = TSessionPlan::evSilentAfterRecords;
    p.eventArg = static_cast<int>(rng.Below(static_cast<uint64_t>(p.records)));
  } else if (pick < 92) {
    p.event = TSessionPlan::evSilentAfterSecs;
    // Longer downloads get a wider range: 20 records give 1 to 3 seconds, 80 records give 1 to 6.
    p.eventArg = 1 + static_cast<int>(rng.Below(2 + p.records / 20));
  } else {
    p.event = TSessionPlan::evEndOnly;
  }
  // Line faults are drawn apart from the event, so both can meet in one session. Each kind is
  // taken with a chance of 0.4 and gets its own rate: with faultMax 0.10, a draw of 0.5 gives
  // 0.055.
  if (rng.Chance(0.65)) {
    const char* kinds[] = {"--drop", "--corrupt", "--repeat", "--extra-byte", "--noise"};
    for (const char* k : kinds)
      if (rng.Chance(0.4))
        p.lineFaults.insert(p.lineFaults.end(),
                            {k, Fixed(0.01 + (faultMax - 0.01) * rng.Unit(), 3)});
    // All five kinds are passed over in about 8 % of cases (0.6 to the fifth power). One is then
    // forced, so a session picked for line faults has at least one. Braced lists are evaluated
    // from left to right, so the kind is drawn before its rate.
    if (p.lineFaults.empty())
      p.lineFaults.insert(p.lineFaults.end(),
                          {kinds[rng.Below(5)], Fixed(0.01 + (faultMax - 0.01) * rng.Unit(), 3)});
  }
  // The delay is 20 to 150, independent of the faults above.
  if (rng.Chance(0.15))
    p.lineFaults.insert(p.lineFaults.end(), {"--delay", std::to_string(20 + rng.Below(131))});
  return p;
}

// Judges two connections in turn. The second depends on the first through the sampling interval
// read from the first truth file, so it runs even when the first has findings. Only a simulator or
// check that fails to start at the first connection ends the session early, with passed still
// false.
TSessionResult RunSession(const TSessionPlan& plan, const TSoakTools& tools,
                          const std::string& dir) {
  const uint64_t t0 = NowMs();
  TSessionResult res;
  TSessionFiles f(dir);
  std::vector<std::string> bad;
  const std::string truthA = dir + "/truth-first.json", fileA = dir + "/first.lfz";
  const std::string truthB = dir + "/truth-next.json", fileB = dir + "/next.lfz";

  // --- The faulty connection ------------------------------------------------
  std::vector<std::string> args = SimArgs(tools, f, plan.seed, plan.records, truthA);
  if (plan.gaps) args.push_back("--gaps");
  if (plan.interruptions) args.push_back("--interruptions");
  switch (plan.event) {
    case TSessionPlan::evFailAfter:
      args.insert(args.end(), {"--fail-after", std::to_string(plan.eventArg)});
      break;
    case TSessionPlan::evSilentAfterRecords:
      args.insert(args.end(), {"--silent-after-records", std::to_string(plan.eventArg)});
      break;
    case TSessionPlan::evSilentAfterSecs:
      args.insert(args.end(), {"--silent-after", std::to_string(plan.eventArg)});
      break;
    case TSessionPlan::evEndOnly:
      args.push_back("--end-only");
      break;
    default:
      break;
  }
  // These are already option and value pairs in the simulator's own form.
  args.insert(args.end(), plan.lineFaults.begin(), plan.lineFaults.end());

  TChild sim, check;
  if (!StartSim(sim, args, f, "sim-first")) {
    res.line = "the simulator did not start";
    res.details = Excerpt(f, "sim-first");
    return res;
  }
  if (!StartCheck(check, tools, f, fileA, "check-first")) {
    res.line = "the check did not start";
    return res;
  }
  const uint64_t started = NowMs();
  // Waits for the planned moment but leaves early if the check ends first. The simulator is then
  // killed all the same, which can no longer affect the download.
  if (plan.event == TSessionPlan::evKillSim) {
    while (!check.Poll() && NowMs() < started + plan.killAtMs)
      SleepMs(5);
    sim.Kill();
  }
  // The bound counts from the start of the check, so time spent waiting for the kill above is
  // included. A check killed here is reported as hung by JudgeEnd.
  if (!check.WaitUntil(started + kFirstCheckBoundMs)) check.Kill();
  // SIGTERM gives the simulator five seconds to end in order before the hard kill. The truth file
  // is read only after this, when nothing writes to it any more.
  sim.Signal(SIGTERM);
  sim.WaitUntil(NowMs() + 5000);
  sim.Kill();

  bool ok = true;
  const TCheckOutput a(ReadWholeFile(dir + "/check-first.out"),
                       ReadWholeFile(dir + "/check-first.err"));
  JudgeEnd(check, a, plan.event == TSessionPlan::evKillSim, bad);
  const QJsonObject truth = ReadTruth(truthA);
  const bool saved = FileExists(fileA);
  // The order of the cases matters. Partial data after lost contact has to be tested before
  // partial data in general, as both print "Partial data saved" and differ in how many records the
  // file must hold.
  if (a.worked) {
    res.outcome = "worked";
    if (!saved)
      bad.push_back("\"Download worked\" but no file");
    else if (auto d = CompareLockedFile(fileA, tools.key, truth, -1); !d.empty())
      bad.push_back("\"Download worked\" but the file differs from the logger:\n" + Join(d));
    if (a.failedPartWay || a.lost) bad.push_back("\"Download worked\" beside a failure line");
  } else if (a.partial && a.lostAfter >= 0) {
    // Contact lost part way: what arrived is kept.
    res.outcome = "lost, partial";
    if (!a.lost) bad.push_back("partial data of a lost download without the lost-contact line");
    // Only a killed or silent simulator may lose contact. Line faults alone must be overcome by
    // repeated sends, so a loss under the other events is a finding.
    if (plan.event == TSessionPlan::evNone || plan.event == TSessionPlan::evFailAfter ||
        plan.event == TSessionPlan::evEndOnly)
      bad.push_back("contact lost although the logger never went away");
    if (!saved)
      bad.push_back("\"Partial data saved\" but no file");
    else if (auto d = CompareLockedFile(fileA, tools.key, truth, a.lostAfter); !d.empty())
      bad.push_back("the partial file is not the " + std::to_string(a.lostAfter) +
                    " records that arrived before contact was lost:\n" + Join(d));
  } else if (a.partial) {
    res.outcome = "partial";
    if (!a.failedPartWay)
      bad.push_back("partial data saved without \"Download FAILED part way through.\"");
    // Only fail-after may end this way, and there the plan tells how many records to expect: with
    // "--fail-after 30" the file must match the first 30 records of the truth.
    if (plan.event != TSessionPlan::evFailAfter)
      bad.push_back("partial data saved although the logger never reported a failure");
    else if (!saved)
      bad.push_back("\"Partial data saved\" but no file");
    else if (auto d = CompareLockedFile(fileA, tools.key, truth, plan.eventArg); !d.empty())
      bad.push_back("the partial file is not the " + std::to_string(plan.eventArg) +
                    " records that arrived:\n" + Join(d));
  } else {
    res.outcome = a.lost ? "lost" : "failed";
    // Exit code 2 explains a missing verdict, because the check then could not run. Whether that
    // code was allowed has been judged by JudgeEnd.
    if (!a.anyFailed && !a.lost && check.ExitCode() != 2)
      bad.push_back("no download verdict: neither worked, partial, FAILED nor lost contact");
    if (saved) bad.push_back("a file was saved although the download did not work");
  }
  // What each fault must lead to.
  if (plan.event == TSessionPlan::evNone && !a.worked)
    bad.push_back("the download should have worked (line faults only)");
  // The cases above judged whether output and file agree with each other; these tests tie the
  // outcome to the plan. A clean "worked" under fail-after passes the former and is caught here.
  if (plan.event == TSessionPlan::evFailAfter) {
    if (plan.eventArg > 0 && !a.partial)
      bad.push_back("a failure after " + std::to_string(plan.eventArg) +
                    " records should save them as partial data");
    if (plan.eventArg == 0 && !a.Has("Download FAILED: no usable readings were received."))
      bad.push_back("a failure before any record should say no usable readings were received");
  }
  if (plan.event == TSessionPlan::evEndOnly &&
      !a.Has("Download FAILED: no usable readings were received."))
    bad.push_back("an end of data without records should say no usable readings were received");
  if (!bad.empty()) ok = false;
  if (!ok) res.details = Excerpt(f, "check-first");

  // --- The next connection, to a logger that behaves --------------------------
  // It starts in the sampling the first connection left it in.
  const uint32_t leftSampleInt =
      static_cast<uint32_t>(truth["schedule"].toObject()["sample_int"].toDouble());
  std::vector<std::string> next = SimArgs(tools, f, plan.seed + 100000, kNextRecords, truthB);
  // Without a readable truth file the interval comes out as 0. The option is then left out and the
  // simulator uses its own default.
  if (leftSampleInt > 0) next.insert(next.end(), {"--sample-int", std::to_string(leftSampleInt)});
  TChild sim2, check2;
  std::vector<std::string> badNext;
  if (!StartSim(sim2, next, f, "sim-next") || !StartCheck(check2, tools, f, fileB, "check-next")) {
    badNext.push_back("the next simulator or check did not start");
  } else {
    // The shorter bound fits a connection without faults and with few records.
    if (!check2.WaitUntil(NowMs() + kNextCheckBoundMs)) check2.Kill();
    sim2.Signal(SIGTERM);
    sim2.WaitUntil(NowMs() + 5000);
    sim2.Kill();
    const TCheckOutput b(ReadWholeFile(dir + "/check-next.out"),
                         ReadWholeFile(dir + "/check-next.err"));
    JudgeEnd(check2, b, false, badNext);
    // Stricter than JudgeEnd, which accepts code 1 beside a FAILED line: with a logger that
    // behaves, nothing but 0 will do.
    if (check2.Ended() && check2.ExitCode() != 0)
      badNext.push_back("exit code " + std::to_string(check2.ExitCode()));
    const QJsonObject truth2 = ReadTruth(truthB);
    if (!b.worked)
      badNext.push_back("the download did not work");
    else if (auto d = CompareLockedFile(fileB, tools.key, truth2, -1); !d.empty())
      badNext.push_back("the file differs from the logger:\n" + Join(d));
    // An interval above normal means the first connection ended before undoing its slowdown. The
    // next one must then both say that it restored the interval and have done so. If 60 s was
    // left, the second truth file must show 3 s again.
    if (leftSampleInt > kNormalSampleInt) {
      if (!b.restoredSampling)
        badNext.push_back("the logger was left sampling every " + std::to_string(leftSampleInt) +
                          " s; the next connection did not say it put it back");
      const uint32_t after =
          static_cast<uint32_t>(truth2["schedule"].toObject()["sample_int"].toDouble());
      if (after != kNormalSampleInt)
        badNext.push_back("after the next connection the logger samples every " +
                          std::to_string(after) + " s");
    }
    if (!badNext.empty()) res.details += Excerpt(f, "check-next");
  }

  res.seconds = static_cast<double>(NowMs() - t0) / 1000;
  // Either connection is enough to fail the session.
  res.passed = bad.empty() && badNext.empty();
  res.line = res.outcome +
             (leftSampleInt > kNormalSampleInt
                  ? "; left sampling every " + std::to_string(leftSampleInt) + " s"
                  : "") +
             (badNext.empty() ? "; next connection worked" : "; NEXT CONNECTION FAILED");
  std::string why;
  for (const std::string& s : bad)
    why += "  first connection: " + s + "\n";
  for (const std::string& s : badNext)
    why += "  next connection: " + s + "\n";
  // The findings go before the log excerpts collected so far, so the reasons are read first.
  res.details = why + res.details;
  return res;
}

// Kills the check near its save and accepts two results: the target unchanged to the byte, or a
// complete new file. A second download to the same target then shows that the remains of the kill
// do not hinder a later save.
TSessionResult RunKillWhileSaving(uint64_t seed, int records, const TSoakTools& tools,
                                  const std::string& dir) {
  const uint64_t t0 = NowMs();
  TSessionResult res;
  TSessionFiles f(dir);
  // The changed seed gives other draws here than PlanSession makes from the same seed.
  TRng rng(seed ^ 0x5A5A5A5Aull);
  const std::string truth = dir + "/truth.json", target = dir + "/target.lfz";
  // Has to be the name the check uses for its temporary file, because the watch loop triggers on
  // it.
  const std::string saving = target + ".saving";
  // The file the save replaces: known bytes that are not a data file.
  std::string before(4096 + rng.Below(4096), '\0');
  for (char& c : before)
    c = static_cast<char>(rng.Below(256));
  // The content is 4096 to 8191 random bytes. It is kept in memory to be compared byte for byte
  // after the kill.
  WriteWholeFile(target, before);

  TChild sim, check;
  if (!StartSim(sim, SimArgs(tools, f, seed, records, truth), f, "sim") ||
      !StartCheck(check, tools, f, target, "check")) {
    res.line = "the simulator or the check did not start";
    return res;
  }
  // Everything before the temporary file appears happens in memory, so the
  // moments worth a kill start there: inside the write, the read-back and
  // the rename (the temporary file of 300 records lives one to a few
  // milliseconds), and just after them.
  const uint64_t delayUs = rng.Chance(0.75) ? rng.Below(2500) : rng.Below(8000);
  const uint64_t bound = NowMs() + 180000;
  uint64_t triggerUs = 0, goneUs = 0;
  bool tempAtKill = false, killed = false;
  while (!check.Poll() && NowMs() < bound) {
    const bool temp = FileExists(saving);
    // Zero means not seen yet. The delay counts from this first sight, not from the start of the
    // check, as the length of the download varies far more than the save.
    if (triggerUs == 0 && temp) triggerUs = NowUs();
    if (triggerUs != 0 && goneUs == 0 && !temp) goneUs = NowUs();
    if (triggerUs != 0 && NowUs() >= triggerUs + delayUs) {
      // Noted right before the kill, to tell a kill during the save from one after it. The delay
      // may outlast the temporary file, so both happen.
      tempAtKill = FileExists(saving);
      check.Kill();
      killed = true;
      break;
    }
    // A short pause, since the file may exist for only about a millisecond and a longer one would
    // miss it more often.
    usleep(100);
  }
  // Reached without a kill if the check ended by itself or the bound ran out. In the latter case
  // JudgeEnd reports a hang below.
  if (!check.Ended()) check.Kill();
  sim.Signal(SIGTERM);
  sim.WaitUntil(NowMs() + 5000);
  sim.Kill();

  std::vector<std::string> bad;
  const std::string after = ReadWholeFile(target);
  // Has to be looked up before the next save, which is expected to clear the file away.
  const bool tempLeft = FileExists(saving);
  std::string why;
  // The bytes are compared first, because the old content is not a data file and would fail to
  // open, which would wrongly count as damage.
  if (after == before) {
    res.outcome = "as it was";
  } else if (LockedFileOpens(target, tools.key, why)) {
    res.outcome = "replaced, opens";
    if (auto d = CompareLockedFile(target, tools.key, ReadTruth(truth), -1); !d.empty())
      bad.push_back("the replaced file differs from the logger:\n" + Join(d));
  } else {
    res.outcome = "DAMAGED";
    bad.push_back("the target is neither as it was nor a complete data file (" +
                  std::to_string(after.size()) + " bytes): " + why);
  }
  // A check killed on purpose is not passed to JudgeEnd: its signal is the test's doing, and only
  // the target file counts.
  if (killed) {
    res.outcome += tempAtKill ? " (killed while the temporary file existed)"
                              : " (killed after the temporary file had gone)";
  } else {
    // On a busy machine the temporary file can come and go between two looks;
    // the save is then judged by what it left, like any other.
    res.outcome =
        (triggerUs == 0 ? "finished before the temporary file was seen, " : "finished first, ") +
        res.outcome;
    const TCheckOutput o(ReadWholeFile(dir + "/check.out"), ReadWholeFile(dir + "/check.err"));
    JudgeEnd(check, o, false, bad);
  }

  // The next save over the same target, past whatever the kill left.
  TChild sim2, check2;
  const std::string truth2 = dir + "/truth-next.json";
  if (!StartSim(sim2, SimArgs(tools, f, seed + 100000, kNextRecords, truth2), f, "sim-next") ||
      !StartCheck(check2, tools, f, target, "check-next")) {
    bad.push_back("the next simulator or check did not start");
  } else {
    if (!check2.WaitUntil(NowMs() + kNextCheckBoundMs)) check2.Kill();
    sim2.Signal(SIGTERM);
    sim2.WaitUntil(NowMs() + 5000);
    sim2.Kill();
    const TCheckOutput o(ReadWholeFile(dir + "/check-next.out"),
                         ReadWholeFile(dir + "/check-next.err"));
    JudgeEnd(check2, o, false, bad);
    if (!o.worked)
      bad.push_back("the next save over the same file did not work");
    else if (auto d = CompareLockedFile(target, tools.key, ReadTruth(truth2), -1); !d.empty())
      bad.push_back("after the next save the file differs from the logger:\n" + Join(d));
    // Covers a temporary file left by the kill as well: the second save has to get past it and
    // leave none.
    if (FileExists(saving)) bad.push_back("the next save left the temporary file behind");
  }

  res.passed = bad.empty();
  res.line = res.outcome + (killed ? ", killed " : ", kill planned ") +
             Fixed(static_cast<double>(delayUs) / 1000, 1) +
             " ms after the temporary file appeared" + (tempLeft ? ", temporary file left" : "") +
             (bad.empty() ? "; next save worked" : "");
  for (const std::string& s : bad)
    res.details += "  " + s + "\n";
  // Both excerpts are given, as the cause may lie in either run.
  if (!res.passed) res.details += Excerpt(f, "check") + Excerpt(f, "check-next");
  res.seconds = static_cast<double>(NowMs() - t0) / 1000;
  return res;
}

}  // namespace soak
