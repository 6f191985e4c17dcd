// Downloading the stored records and saving them as a locked file.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#undef ReplaceFile
#else
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ControllerRig.h"
#include "FileStore.h"
#include "LfzFile.h"
#include "LogClasses.h"
#include "Streams.h"
#include "SystemCrypto.h"

namespace {

using L = TCheckLabel;
namespace fs = std::filesystem;

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file's SHA-256 in lower-case hex, as the report names the saved file: the
// hasher the front ends give the controller, computed here without Qt.
std::string Sha256OfFile(const std::string& file) {
  const std::string bytes = ReadAll(file);
  unsigned char digest[32];
  unsigned int size = 0;
#ifdef _WIN32
  BCRYPT_ALG_HANDLE sha = nullptr;
  if (BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return "";
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0) >= 0) {
    if (BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                       static_cast<ULONG>(bytes.size()), 0) >= 0 &&
        BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0)
      size = sizeof digest;
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(sha, 0);
#else
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "";
#endif
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// The real file store, except that replacing the target fails.
class RenameFailsStore : public IFileStore {
 public:
  explicit RenameFailsStore(IFileStore& real) : FReal(real) {}
  bool FileExists(const std::string& p) override { return FReal.FileExists(p); }
  std::string ReadFile(const std::string& p) override { return FReal.ReadFile(p); }
  void WriteFileDurable(const std::string& p, const std::string& b) override {
    FReal.WriteFileDurable(p, b);
  }
  void ReplaceFile(const std::string&, const std::string&) override {
    throw EInOutError("The disk refused the rename");
  }
  void RemoveFile(const std::string& p) noexcept override { FReal.RemoveFile(p); }

 private:
  IFileStore& FReal;
};

#ifdef _WIN32
// The system's provider; where it has no RSA-OAEP (Wine), the file key is
// "wrapped" by a stand-in that only pads it to the wrapped key's size, so
// that the rest of the save (AES-GCM, the file store) still runs for real.
// The provider's own tests show the real wrapping.
class TTestCrypto : public TSystemCrypto {
 public:
  TCngResult RsaOaep(const TRsaKey& key, bool encrypt, const std::string& in, size_t outCapacity,
                     std::string& out) override {
    const TCngResult r = TSystemCrypto::RsaOaep(key, encrypt, in, outCapacity, out);
    if (r.Status != static_cast<TCngStatus>(0xC0000002)) return r;  // STATUS_NOT_IMPLEMENTED
    out = encrypt ? in + std::string(384 - in.size(), '\0') : in.substr(0, 32);
    return {};
  }
};
#else
using TTestCrypto = TSystemCrypto;
#endif

class DownloadTest : public ControllerRig {
 protected:
  DownloadTest() {
    SetCryptoProvider(&crypto);
    logger.schedule.period = 900;
    SetRecordChecksum(logger.schedule);
    // Five readings, the first period ending 10:15.
    for (int i = 0; i < 5; ++i)
      logger.AddReadingRecord(
          DateTimeToLoggerTime(rtl::EncodeDateTime(2026, 3, 14, 10, 0, 0)) + 900u * (i + 1),
          100.0f * (i + 1), 230.0f);
    target = folder / "Documents/Zarn Logger Check/check.lfz";
    view.onSave = [this](const TSaveDialogOptions&, std::string& name) {
      name = target;
      return true;
    };
    ctl.SetFileHasher(Sha256OfFile);
  }
  const TCheckFindings::TDownload& Found() const { return ctl.Findings().download; }
  TCheckState DownloadState() const { return CheckState(ctl.Findings(), TCheck::chDownload); }
  ~DownloadTest() override { SetCryptoProvider(nullptr); }

  void ConnectWithStatus() {
    ConnectAndReport();
    // The record count comes with the next status reply.
    ASSERT_TRUE(RunFor(5000, [this] {
      return ctl.Logger()->PacketQueue().LatestPacket().LoggerStatus.data_count > 0;
    }));
  }
  bool RunUntilSaved() {
    return RunFor(60000, [this] {
      return !view.saveDialogs.empty() || view.HasResultStartingWith("Download FAILED: no");
    });
  }
  // The logger answers the first log data request with `n` records and then
  // the reply `end`.
  void EndTransferAfter(size_t n, uint8_t end) {
    onFrame = [this, n, end](const TFrame& f) {
      if (f.type != ptGetLogData) return false;
      for (size_t i = 0; i < n; ++i)
        logger.Send(static_cast<uint8_t>(logger.records[i][0]), logger.records[i].substr(1));
      logger.Send(end, "");
      return true;
    };
  }
  // The survey inside a saved locked file.
  std::unique_ptr<TLogData> Unlock(const std::string& file) {
    const std::string key =
        ReadAll(std::string(ZARN_SOURCE_DIR) + "/tests/fixtures/lfz/dev-private.blob");
    TMemoryStream stream(UnlockFile(ReadAll(file), key));
    auto data = std::make_unique<TLogData>();
    data->LoadFromStream(stream);
    return data;
  }

  TTestCrypto crypto;
  std::string target;
};

const char* const kSummary =
    "5 periods of 15 minute(s), from 14 Mar 2026 10:00 to 14 Mar 2026 11:00";

TEST_F(DownloadTest, AWholeDownloadIsSavedLockedAndSummarised) {
  ConnectWithStatus();
  ctl.btnDownloadClick();
  EXPECT_EQ(ctl.State(), lsDownloading);
  EXPECT_TRUE(view.enabled[TCheckControl::btnCancel]);
  EXPECT_FALSE(view.enabled[TCheckControl::btnDownload]);
  EXPECT_FALSE(view.enabled[TCheckControl::btnSetClock]);
  EXPECT_TRUE(view.enabled[TCheckControl::btnConnect]);
  ASSERT_TRUE(RunUntilSaved());
  Run(500);
  EXPECT_EQ(ctl.State(), lsConnected);
  EXPECT_FALSE(ctl.Busy());
  EXPECT_EQ(ctl.Logger()->PacketQueue().Mode(), pmRealtime);
  EXPECT_TRUE(view.enabled[TCheckControl::btnDownload]);

  ASSERT_EQ(view.saveDialogs.size(), 1u);
  const TSaveDialogOptions& d = view.saveDialogs[0];
  EXPECT_EQ(d.title, "Save the downloaded data");
  EXPECT_EQ(d.filter, "Lumexa data (*.lfz)|*.lfz");
  EXPECT_EQ(d.defaultExt, "lfz");
  EXPECT_EQ(d.initialFolder, folder / "Documents" + "/Zarn Logger Check");
  EXPECT_TRUE(fs::is_directory(d.initialFolder));
  EXPECT_EQ(d.proposedName.substr(0, 24), "Zarn 1234-56 2026-03-14 ");
  EXPECT_EQ(d.proposedName.size(), std::string("Zarn 1234-56 2026-03-14 1000.lfz").size());

  const auto r = view.Results();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[r.size() - 3], std::string("Download worked: ") + kSummary + ".");
  EXPECT_EQ(r[r.size() - 2], "Saved to " + target);
  EXPECT_EQ(r.back(), "Open this file in Lumexa Professional Plus to see the data.");
  EXPECT_EQ(view.Label(L::lblDownload), kSummary);
  EXPECT_EQ(view.progress.back(), 100);
  EXPECT_NE(std::find(view.progress.begin(), view.progress.end(), 0), view.progress.end());

  // The file opens for the holder of the private key and holds the survey.
  auto saved = Unlock(target);
  ASSERT_EQ(saved->RowCount(), 5);
  EXPECT_DOUBLE_EQ(saved->StartDateTime(), rtl::EncodeDateTime(2026, 3, 14, 10, 0, 0));
  EXPECT_FALSE(fs::exists(target + ".saving"));

  // The findings vouch for the file as written.
  EXPECT_EQ(Found().outcome, TDownloadOutcome::doSaved);
  EXPECT_EQ(Found().shortfall, TDownloadShortfall::dsNone);
  EXPECT_EQ(Found().framesReceived, 5);
  EXPECT_EQ(Found().recordsAtStart, 5);
  EXPECT_EQ(Found().summary, kSummary);
  EXPECT_EQ(Found().savedFile, target);
  EXPECT_EQ(Found().sha256, Sha256OfFile(target));
  EXPECT_EQ(DownloadState(), TCheckState::csPassed);
}

TEST_F(DownloadTest, MonthNamesFollowTheLocaleButTheFileNameKeepsDigits) {
  // The run time's month names as a German desktop gives them (the front
  // ends take them from the user's locale).
  rtl::Formats().shortMonthNames[2] = "M\xc3\xa4r";
  ConnectWithStatus();
  EXPECT_EQ(view.Label(L::lblPCTime).substr(0, 12), "14 M\xc3\xa4r 2026");
  EXPECT_EQ(view.Label(L::lblLoggerTime).substr(0, 12), "14 M\xc3\xa4r 2026");
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunUntilSaved());
  ASSERT_EQ(view.saveDialogs.size(), 1u);
  EXPECT_EQ(view.saveDialogs[0].proposedName.substr(0, 24), "Zarn 1234-56 2026-03-14 ");
  EXPECT_EQ(view.Label(L::lblDownload),
            "5 periods of 15 minute(s), from 14 M\xc3\xa4r 2026 10:00 to 14 M\xc3\xa4r 2026 11:00");
}

TEST_F(DownloadTest, ProgressIsShownAndCountsAsAReply) {
  ConnectWithStatus();
  ctl.btnDownloadClick();
  ASSERT_TRUE(
      RunFor(30000, [this] { return view.Label(L::lblDownload).rfind("Received", 0) == 0; }));
  EXPECT_EQ(view.Label(L::lblDownload).substr(0, 9), "Received ");
  EXPECT_NE(view.Label(L::lblDownload).find(" of 5 records"), std::string::npos);
  const uint64_t before = ctl.LastReplyTick();
  clock.Advance(100);
  ctl.LoggerDownloadProgress(4, 5, 80.4f);
  EXPECT_EQ(ctl.LastReplyTick(), before + 100);
  EXPECT_EQ(view.progress.back(), 80);
  EXPECT_EQ(view.Label(L::lblDownload), "Received 4 of 5 records (80 %)");
}

// The rate is taken from the first progress on; an estimate needs ten more
// records over five seconds at least, and a finished count needs none.
TEST_F(DownloadTest, TheProgressLineAddsTheTimeLeftOnceAFewRecordsArrived) {
  ConnectWithStatus();
  struct Step {
    uint64_t advanceMs;
    int received;
    const char* text;
  };
  const Step first[] = {
      {0, 4, "Received 4 of 400 records (1 %)"},
      {6000, 13, "Received 13 of 400 records (3 %)"},                 // 9 more: too few
      {0, 15, "Received 15 of 400 records (4 %), about 4 min left"},  // 385 at 11 in 6 s
      {55000, 200, "Received 200 of 400 records (50 %), about 1 min left"},
      {1000, 390, "Received 390 of 400 records (98 %), less than a minute left"},
      {1000, 400, "Received 400 of 400 records (100 %)"},
  };
  // The next download measures afresh.
  const Step second[] = {
      {0, 1, "Received 1 of 400 records (0 %)"},
      {4000, 30, "Received 30 of 400 records (8 %)"},  // 4 s: too soon
      {1000, 31, "Received 31 of 400 records (8 %), about 1 min left"},
  };
  for (const auto& steps : {std::vector<Step>(std::begin(first), std::end(first)),
                            std::vector<Step>(std::begin(second), std::end(second))}) {
    ctl.btnDownloadClick();
    ASSERT_EQ(ctl.State(), lsDownloading);
    for (const Step& s : steps) {
      clock.Advance(s.advanceMs);
      ctl.LoggerDownloadProgress(s.received, 400, s.received * 100.0f / 400);
      EXPECT_EQ(view.Label(L::lblDownload), s.text);
    }
    ctl.btnCancelClick();
  }
}

// The console prints both as they come: the status first, then the count.
TEST_F(DownloadTest, TheStatusSaysDownloadingBeforeTheFirstCount) {
  ConnectWithStatus();
  view.shown.clear();
  ctl.btnDownloadClick();
  ASSERT_TRUE(
      RunFor(30000, [this] { return view.Label(L::lblDownload).rfind("Received", 0) == 0; }));
  ASSERT_FALSE(view.shown.empty());
  EXPECT_EQ(view.shown.front(), "Downloading ...");
}

TEST_F(DownloadTest, NoRecordsMeansNotTested) {
  logger.records.clear();
  Connect();
  Run(3000);
  ctl.btnDownloadClick();
  EXPECT_EQ(ctl.State(), lsConnected);
  EXPECT_EQ(view.Label(L::lblDownload),
            "The logger holds no readings. Let it log for a while, then try again.");
  EXPECT_EQ(view.Results().back(), "Download not tested: the logger holds no readings.");
  EXPECT_EQ(Found().outcome, TDownloadOutcome::doNoReadings);
  EXPECT_EQ(DownloadState(), TCheckState::csNotRun);
}

TEST_F(DownloadTest, AStartThatRaisesGoesBackToRealtime) {
  ConnectWithStatus();
  ctl.Logger()->PacketQueue().OnDownloadStart = [](TObject*) {
    throw EColumnOverflow("Too many columns");
  };
  ctl.btnDownloadClick();
  EXPECT_EQ(ctl.State(), lsConnected);
  EXPECT_EQ(ctl.Logger()->PacketQueue().Mode(), pmRealtime);
  EXPECT_EQ(view.Label(L::lblDownload), "Download could not start: Too many columns");
  EXPECT_EQ(view.Results().back(), "Download FAILED to start: Too many columns");
  EXPECT_EQ(Found().outcome, TDownloadOutcome::doFailedToStart);
  EXPECT_EQ(Found().error, "Too many columns");
  EXPECT_EQ(DownloadState(), TCheckState::csFailed);
  EXPECT_TRUE(view.enabled[TCheckControl::btnDownload]);
  EXPECT_FALSE(view.enabled[TCheckControl::btnCancel]);
}

// The logger object raises while it turns the records into the survey (its
// handler runs inside the engine's tick): the download is a failure the user
// reads, nothing is saved, the logger's sampling is restored and the check
// stays connected.
TEST_F(DownloadTest, AConversionThatRaisesIsAFailedDownloadAndTheLinkGoesOn) {
  ConnectWithStatus();
  TPacketQueue& pq = ctl.Logger()->PacketQueue();
  const TDownloadCompleteEvent convert = pq.OnDownloadComplete;
  pq.OnDownloadComplete = [convert](TObject* sender) {
    convert(sender);
    throw EColumnOverflow("Too many columns");
  };
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunFor(60000, [this] { return view.HasResultStartingWith("Download FAILED"); }));
  EXPECT_EQ(view.Results().back(), "Download FAILED: Too many columns");
  EXPECT_EQ(view.Label(L::lblDownload), "The download could not be completed: Too many columns");
  EXPECT_EQ(ctl.State(), lsConnected);
  EXPECT_EQ(ctl.DownloadResult(), drNone);
  EXPECT_EQ(Found().outcome, TDownloadOutcome::doNotTaken);
  EXPECT_EQ(Found().error, "Too many columns");
  EXPECT_TRUE(DownloadFailed(Found()));
  EXPECT_EQ(view.progress.back(), 0);
  EXPECT_TRUE(view.enabled[TCheckControl::btnDownload]);
  EXPECT_FALSE(view.enabled[TCheckControl::btnCancel]);
  Run(5000);
  EXPECT_TRUE(view.saveDialogs.empty());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(pq.Mode(), pmRealtime);
  EXPECT_FALSE(pq.Status().TimedOut);
  const uint32_t sampleInt = logger.schedule.sample_int;
  EXPECT_EQ(sampleInt, 3u);
}

TEST_F(DownloadTest, CancelStopsWithoutSavingOrLogging) {
  ConnectWithStatus();
  const size_t lines = view.lines.size();
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunFor(30000, [this] { return ctl.Logger()->DownloadRecordCount() >= 2; }));
  ctl.btnCancelClick();
  EXPECT_EQ(ctl.State(), lsConnected);
  EXPECT_EQ(ctl.DownloadResult(), drNone);
  EXPECT_EQ(view.Label(L::lblDownload), "Download cancelled.");
  EXPECT_EQ(view.progress.back(), 0);
  Run(5000);
  EXPECT_TRUE(view.saveDialogs.empty());
  EXPECT_EQ(view.lines.size(), lines);
  EXPECT_EQ(ctl.Logger()->PacketQueue().Mode(), pmRealtime);
  EXPECT_EQ(Found().outcome, TDownloadOutcome::doCancelled);
  EXPECT_EQ(DownloadState(), TCheckState::csUnfinished);
}

TEST_F(DownloadTest, AFailurePartWaySavesWhatArrived) {
  EndTransferAfter(2, ptLogDataFailed);
  ConnectWithStatus();
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunUntilSaved());
  const char* const summary =
      "2 periods of 15 minute(s), from 14 Mar 2026 10:00 to 14 Mar 2026 10:15";
  const auto r = view.Results();
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(r[r.size() - 4], "Download FAILED part way through.");
  EXPECT_EQ(r[r.size() - 3], std::string("Partial data saved: ") + summary + ".");
  EXPECT_EQ(r[r.size() - 2], "Saved to " + target);
  EXPECT_EQ(view.Label(L::lblDownload), summary);
  EXPECT_EQ(view.progress.back(), 40);  // the bar keeps its last position
  EXPECT_EQ(Unlock(target)->RowCount(), 2);
  EXPECT_EQ(Found().outcome, TDownloadOutcome::doSaved);
  EXPECT_EQ(Found().shortfall, TDownloadShortfall::dsLoggerFailed);
  EXPECT_EQ(Found().framesReceived, 2);
  EXPECT_EQ(Found().savedFile, target);
  EXPECT_EQ(DownloadState(), TCheckState::csFailed);
}

TEST_F(DownloadTest, RecordsLeftOutAreCountedAndFailTheCheck) {
  // Three readings whose time tags lie beyond any row the survey can have
  // (one-second periods: 2106 is more rows away than a survey holds).
  logger.schedule.period = 1;
  SetRecordChecksum(logger.schedule);
  for (uint32_t t : {0xFFFFFF00u, 0xFFFFFF10u, 0xFFFFFF20u})
    logger.AddReadingRecord(t, 1.0f, 230.0f);
  ConnectWithStatus();
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunUntilSaved());
  const auto r = view.Results();
  EXPECT_EQ(view.CountResults("Download FAILED: 3 records had impossible time tags and were left "
                              "out."),
            1);
  EXPECT_FALSE(view.HasResultStartingWith("Download worked"));
  EXPECT_TRUE(view.HasResultStartingWith("Partial data saved: 3601 periods of 1 second(s)"));
  EXPECT_EQ(Unlock(target)->RowCount(), 3601);  // 10:15 to 11:15, five readings in it
}

TEST_F(DownloadTest, LeftOutLinesSayHowManyAndWhy) {
  TDownloadLeftOut left;
  left.BeyondMemory = 1;
  left.ImpossibleTime = 1;
  left.TooLarge = 250;
  EXPECT_EQ(DownloadLeftOutLines(left),
            (std::vector<std::string>{
                "Download FAILED: the logger sent 1 record more than its memory can hold; it was "
                "left out.",
                "Download FAILED: 1 record had impossible time tags and was left out.",
                "Download FAILED: 250 records were left out: their times are spread so far apart "
                "that the survey would take more than 64 MB of memory."}));
}

TEST_F(DownloadTest, NoUsableRowsOpensNoDialog) {
  for (const uint8_t end : {ptLogDataEnd, ptLogDataFailed}) {
    SCOPED_TRACE(static_cast<int>(end));
    view.lines.clear();
    EndTransferAfter(0, end);
    ConnectWithStatus();
    ctl.btnDownloadClick();
    ASSERT_TRUE(RunUntilSaved());
    EXPECT_TRUE(view.saveDialogs.empty());
    EXPECT_EQ(view.Label(L::lblDownload), "No usable readings were received.");
    auto r = view.Results();
    EXPECT_EQ(r.back(), "Download FAILED: no usable readings were received.");
    EXPECT_EQ(r[r.size() - 2] == "Download FAILED part way through.", end == ptLogDataFailed);
    EXPECT_EQ(ctl.State(), lsConnected);
    EXPECT_EQ(Found().outcome, TDownloadOutcome::doNoUsableRows);
    EXPECT_EQ(DownloadState(), TCheckState::csFailed);
    ctl.btnConnectClick();
  }
}

TEST_F(DownloadTest, ACancelledSaveDialogKeepsTheConnection) {
  view.onSave = nullptr;
  ConnectWithStatus();
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunUntilSaved());
  EXPECT_EQ(view.Label(L::lblDownload), "Downloaded, but not saved.");
  EXPECT_EQ(view.Results().back(), "Data downloaded but not saved to a file.");
  EXPECT_EQ(ctl.State(), lsConnected);
  EXPECT_TRUE(view.enabled[TCheckControl::btnDownload]);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(Found().outcome, TDownloadOutcome::doNotSaved);
  EXPECT_EQ(DownloadState(), TCheckState::csUnfinished);
}

TEST_F(DownloadTest, AFailedSaveLeavesTheTargetAsItWas) {
  fs::create_directories(fs::path(target).parent_path());
  std::ofstream(target, std::ios::binary) << "the survey saved last week";
  RenameFailsStore failing(FileStore());
  SetFileStore(&failing);
  ConnectWithStatus();
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunUntilSaved());
  SetFileStore(nullptr);
  EXPECT_EQ(view.Results().back(), "Saving FAILED: The disk refused the rename");
  EXPECT_EQ(view.Label(L::lblDownload), "The data could not be saved: The disk refused the rename");
  EXPECT_EQ(ReadAll(target), "the survey saved last week");
  EXPECT_FALSE(fs::exists(target + ".saving"));
  EXPECT_EQ(ctl.State(), lsConnected);
  EXPECT_EQ(Found().outcome, TDownloadOutcome::doSaveFailed);
  EXPECT_EQ(Found().error, "The disk refused the rename");
  EXPECT_TRUE(Found().savedFile.empty());
  EXPECT_EQ(DownloadState(), TCheckState::csFailed);
}

TEST_F(DownloadTest, TheSaveDialogPumpsTheLinkButTheTickStandsStill) {
  ConnectWithStatus();
  int ticksInDialog = 0;
  view.onSave = [this, &ticksInDialog](const TSaveDialogOptions&, std::string& name) {
    // A user who takes a minute to choose: the link keeps running, the poll
    // tick does nothing, and the minute is not taken for silence after.
    for (int i = 0; i < 240; ++i) {
      clock.Advance(250);
      EngineIfDue();
      ctl.tmrPollTimer();
      ++ticksInDialog;
    }
    EXPECT_TRUE(ctl.Busy());
    name = target;
    return true;
  };
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunUntilSaved());
  EXPECT_EQ(ticksInDialog, 240);
  EXPECT_FALSE(ctl.Busy());
  EXPECT_EQ(ctl.LastReplyTick(), clock.TickCount64());
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(DownloadTest, DisconnectDuringADownloadAbandonsIt) {
  ConnectWithStatus();
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunFor(30000, [this] { return ctl.Logger()->DownloadRecordCount() >= 2; }));
  const uint64_t start = clock.TickCount64();
  ctl.btnConnectClick();
  EXPECT_LE(clock.TickCount64() - start, TCheckController::kDisconnectWaitMs + 100);
  EXPECT_EQ(ctl.State(), lsDisconnected);
  EXPECT_EQ(ctl.DownloadResult(), drNone);
  EXPECT_EQ(ctl.Logger(), nullptr);
  EXPECT_EQ(view.Label(L::lblStatus), "Disconnected.");
  Run(3000);
  EXPECT_TRUE(view.saveDialogs.empty());
  // The abandoned transfer put the logger's sampling back before the port closed.
  bool restored = false;
  for (const TFrame& f : logger.received)
    if (f.type == ptSetSchedule)
      restored = RecordFromBytes<SCHEDULE_TYPE>(f.payload).sample_int == 3;
  EXPECT_TRUE(restored);
}

// A lead pulled part way, or the adapter itself gone: the records that
// arrived are saved as after the logger's failure reply, and the download
// check fails. The port going away ends the link at once.
TEST_F(DownloadTest, LostContactDuringADownloadKeepsWhatArrived) {
  for (const bool portGone : {false, true}) {
    SCOPED_TRACE(portGone ? "the port went away" : "the logger fell silent");
    view.lines.clear();
    view.saveDialogs.clear();
    fs::remove(target);
    logger.silent = false;
    line->lostReason.clear();
    onFrame = nullptr;
    ConnectWithStatus();
    ctl.btnDownloadClick();
    // Two records, then nothing more.
    ASSERT_TRUE(RunFor(30000, [this] { return ctl.Logger()->DownloadRecordCount() >= 2; }));
    logger.silent = true;
    if (portGone) line->lostReason = "Resource error";
    const uint64_t lostAt = clock.TickCount64();
    ASSERT_TRUE(RunFor(200000, [this] { return ctl.State() == lsDisconnected; }));
    if (portGone) {
      EXPECT_LE(clock.TickCount64() - lostAt, 2000u);
    }

    const char* const summary =
        "2 periods of 15 minute(s), from 14 Mar 2026 10:00 to 14 Mar 2026 10:15";
    const std::string lost =
        portGone ? "Contact with the logger was lost: the serial port went away (Resource error)."
                 : "Contact with the logger was lost.";
    const auto r = view.Results();
    ASSERT_GE(r.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(r.end() - 5, r.end()),
              (std::vector<std::string>{
                  lost, "Download FAILED: contact was lost after 2 of 5 records.",
                  std::string("Partial data saved: ") + summary + ".", "Saved to " + target,
                  "Open this file in Lumexa Professional Plus to see the data."}));
    EXPECT_EQ(view.saveDialogs.size(), 1u);
    EXPECT_EQ(Unlock(target)->RowCount(), 2);
    EXPECT_EQ(view.Label(L::lblStatus), lost);
    // The clock panel no longer claims a current verdict.
    EXPECT_EQ(view.Label(L::lblVerdict), "The clock is no longer being read");
    EXPECT_EQ(view.verdictColour, kVerdictGrey);

    EXPECT_EQ(Found().shortfall, TDownloadShortfall::dsContactLost);
    EXPECT_EQ(Found().outcome, TDownloadOutcome::doSaved);
    EXPECT_EQ(Found().framesReceived, 2);
    EXPECT_EQ(DownloadState(), TCheckState::csFailed);
    EXPECT_TRUE(ctl.Findings().connection.lost);
  }
}

// A logger whose status says 5 records and which ends after 2 has not
// given them all: what arrived is saved, and the check fails.
TEST_F(DownloadTest, FewerRecordsThanReportedIsAFailedDownload) {
  EndTransferAfter(2, ptLogDataEnd);
  ConnectWithStatus();
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunUntilSaved());
  const auto r = view.Results();
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(r[r.size() - 4], "Download FAILED: the logger sent 2 of the 5 records it reported.");
  EXPECT_EQ(r[r.size() - 3],
            "Partial data saved: 2 periods of 15 minute(s), from 14 Mar 2026 10:00 to 14 Mar "
            "2026 10:15.");
  EXPECT_EQ(Unlock(target)->RowCount(), 2);
  EXPECT_EQ(Found().shortfall, TDownloadShortfall::dsFewerRecords);
  EXPECT_EQ(DownloadState(), TCheckState::csFailed);
  EXPECT_EQ(ctl.State(), lsConnected);
  // The bar shows what arrived of what was reported, not a full download.
  EXPECT_EQ(view.progress.back(), 40);
  EXPECT_EQ(*std::max_element(view.progress.begin(), view.progress.end()), 40);
}

// The window keeps the survey after a cancelled dialog or a failed save and
// asks whether to choose again, until it is saved or given up.
TEST_F(DownloadTest, AnUnsavedSurveyIsOfferedAgainUntilSavedOrGivenUp) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // the save dialogs: a file, or "" for cancel
    std::deque<bool> again;            // the questions' answers
    TDownloadOutcome outcome;
  };
  const std::string unwritable = folder / "no such folder/check.lfz";
  const Case cases[] = {
      {"cancelled, then saved", {"", target}, {true}, TDownloadOutcome::doSaved},
      {"failed, then saved", {unwritable, target}, {true}, TDownloadOutcome::doSaved},
      {"cancelled, given up", {""}, {false}, TDownloadOutcome::doNotSaved},
      {"failed, given up", {unwritable}, {false}, TDownloadOutcome::doSaveFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    view.lines.clear();
    view.questions.clear();
    view.saveDialogs.clear();
    view.confirmAnswers = c.again;
    size_t dialog = 0;
    view.onSave = [&](const TSaveDialogOptions&, std::string& name) {
      if (dialog >= c.answers.size()) return false;
      name = c.answers[dialog++];
      return !name.empty();
    };
    ConnectWithStatus();
    ctl.btnDownloadClick();
    ASSERT_TRUE(RunUntilSaved());
    Run(500);
    EXPECT_EQ(view.saveDialogs.size(), c.answers.size());
    EXPECT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(Found().outcome, c.outcome);
    EXPECT_EQ(fs::exists(target), c.outcome == TDownloadOutcome::doSaved);
    if (c.outcome == TDownloadOutcome::doSaved) {
      EXPECT_EQ(view.Results().back(),
                "Open this file in Lumexa Professional Plus to see the data.");
      EXPECT_EQ(Unlock(target)->RowCount(), 5);
    }
    // Messages name the user's file, never the temporary one.
    for (const std::string& l : view.Results())
      EXPECT_EQ(l.find(".saving"), std::string::npos) << l;
    for (const std::string& q : view.questions)
      EXPECT_EQ(q.find(".saving"), std::string::npos) << q;
    if (std::string(c.name).rfind("failed", 0) == 0) {
      EXPECT_TRUE(
          view.HasResultStartingWith("Saving FAILED: Cannot create file \"" + unwritable + "\""));
      EXPECT_EQ(view.questions[0].rfind(
                    "The data could not be saved: Cannot create file \"" + unwritable + "\"", 0),
                0u)
          << view.questions[0];
    } else {
      EXPECT_EQ(view.questions[0].rfind("The downloaded data has not been saved.", 0), 0u);
    }
    EXPECT_EQ(ctl.State(), lsConnected);
    ctl.btnConnectClick();
  }
}

// Once connected, a box information naming the other model is a stray
// frame: the download goes on, and a flood of them is noted once.
TEST_F(DownloadTest, StrayBoxInformationDuringADownloadIsNotedOnceAndChangesNothing) {
  GET_BOX_INFO_TYPE other = logger.boxInfo;
  other.model_number = 3000;
  bool sent = false;
  onFrame = [&](const TFrame& f) {
    if (f.type != ptGetLogData || sent) return false;
    sent = true;
    for (int i = 0; i < 50; ++i)
      logger.Send(ptBoxInfoReply, RecordBytes(other));
    return false;
  };
  ConnectWithStatus();
  ctl.btnDownloadClick();
  ASSERT_TRUE(RunUntilSaved());
  Run(1000);
  EXPECT_TRUE(sent);
  EXPECT_EQ(view.CountResults(
                "The logger sent box information naming model 3000 while connected as a Zarn "
                "5000; it was ignored."),
            1);
  EXPECT_TRUE(view.HasResultStartingWith("Download worked: "));
  EXPECT_FALSE(view.HasResultStartingWith("Connection FAILED"));
  EXPECT_EQ(ctl.State(), lsConnected);
  EXPECT_EQ(line->opens, 2);  // the test open and the one open of this connection
  EXPECT_EQ(DownloadState(), TCheckState::csPassed);
}

TEST_F(DownloadTest, ClosingTheWindowDuringADownloadAsksFirst) {
  ConnectWithStatus();
  ctl.btnDownloadClick();
  EXPECT_FALSE(ctl.FormCloseQuery());  // answered No
  EXPECT_EQ(view.questions.back(), "A download is running. Stop it and close?");
  EXPECT_EQ(ctl.State(), lsDownloading);
  view.confirmAnswers.push_back(true);
  EXPECT_TRUE(ctl.FormCloseQuery());
  EXPECT_EQ(ctl.State(), lsDisconnected);
}

}  // namespace
