/*
 * Gives the fuzzer's bytes to the SDF loader as the only file in an in-memory store and checks the
 * outcome. A load or walk that throws an Exception must carry a presentable message; a survey that
 * loads must also save as a stream and read back equal. The clock, message boxes and file store
 * are put in place before the logger is built and, as locals declared earlier, outlast it.
 */
#include <memory>
#include <string>

#include "FakeLink.h"
#include "FileStore.h"
#include "FuzzEntries.h"
#include "FuzzSupport.h"
#include "Loggers.h"

namespace {

// One file in memory; nothing reaches the disk.
class OneFileStore : public IFileStore {
 public:
  OneFileStore(std::string path, std::string bytes)
      : FPath(std::move(path)), FBytes(std::move(bytes)) {}
  bool FileExists(const std::string& path) override { return path == FPath; }
  std::string ReadFile(const std::string& path) override {
    if (path != FPath) throw EInOutError("no such file");
    return FBytes;
  }
  void WriteFileDurable(const std::string&, const std::string&) override {
    throw EInOutError("read only");
  }
  void ReplaceFile(const std::string&, const std::string&) override {
    throw EInOutError("read only");
  }
  void RemoveFile(const std::string&) noexcept override {}

 private:
  std::string FPath;
  std::string FBytes;
};

}  // namespace

int FuzzSdfFile(const uint8_t* data, size_t size) {
  VirtualClock clock;
  TScopedClock useClock(&clock);
  RecordingMessages boxes;
  TScopedMessages useBoxes(&boxes);
  const std::string path = "survey.sdf";
  OneFileStore store(path, std::string(reinterpret_cast<const char*>(data), size));
  struct ScopedStore {
    explicit ScopedStore(IFileStore* s) { SetFileStore(s); }
    ~ScopedStore() { SetFileStore(nullptr); }
  } useStore(&store);

  auto line = std::make_shared<FakeLine>();
  {
    TZarn5000Logger logger(nullptr, line->Factory());
    try {
      logger.LoadSDFFile(path);
      fuzzsupport::WalkSurvey(logger.LogData());
    } catch (const Exception& e) {
      fuzzsupport::CheckRefusal(e);
      return 0;  // refused with a message for the user: the end of bad input
    }
    // Stands outside the try, so that an exception from here is not taken for a refusal of the
    // input.
    fuzzsupport::CheckSavesAndReadsBack(logger.LogData());
  }
  return 0;
}
