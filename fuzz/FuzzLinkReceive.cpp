// The characters a logger sends, fed to a logger object's link engine over
// the scripted port on a virtual clock. The input is a series of chunks:
//   action byte, length byte, that many characters (fewer at the end)
// Each chunk first takes its action, then delivers its characters and runs
// one engine tick. Actions: 1 realtime, 2 download, 3 idle, 4 abandon the
// download, 5 stop and start again, 6 three seconds of silence before the
// tick, 7 decode the configuration from the replies; others do nothing.
// Errors the caller's own calls raise are caught as the controller catches
// them; nothing may escape a tick, which runs from the event loop.

#include <memory>
#include <string>

#include "FakeLink.h"
#include "FuzzEntries.h"
#include "FuzzSupport.h"
#include "Loggers.h"

namespace {

enum : uint8_t {
  kRealtime = 1,
  kDownload,
  kIdle,
  kAbandon,
  kRestart,
  kSilence,
  kDecode,
};

// The controller reads the reply record the event points at: its first byte
// must be readable (the sanitizer checks the pointer).
void ReadReply(uint8_t type, void* packet) {
  (void)type;
  if (packet == nullptr) return;
  volatile uint8_t first = *static_cast<const uint8_t*>(packet);
  (void)first;
}

}  // namespace

int FuzzLinkReceive(const uint8_t* data, size_t size) {
  VirtualClock clock;
  TScopedClock useClock(&clock);
  RecordingMessages boxes;
  TScopedMessages useBoxes(&boxes);

  auto line = std::make_shared<FakeLine>();
  {
    TZarn5000Logger logger(nullptr, line->Factory());
    TPacketQueue& engine = logger.PacketQueue();
    engine.OnDataPacketReceived = [](TObject*, uint8_t type, void* packet) {
      ReadReply(type, packet);
    };
    engine.OnDownloadProgress = [](int received, int total, float percent) {
      (void)received;
      (void)total;
      (void)percent;
    };
    logger.StartComms();

    size_t at = 0;
    while (at + 2 <= size) {
      const uint8_t action = data[at];
      size_t length = data[at + 1];
      at += 2;
      if (length > size - at) length = size - at;

      uint64_t wait = 55;
      switch (action) {
        case kRealtime:
          engine.GoRealtime();
          break;
        case kDownload:
          // The owner may refuse a download (a period that does not divide
          // the day); the controller reports that where the user pressed.
          try {
            engine.GoDownload();
          } catch (const Exception& e) {
            fuzzsupport::CheckRefusal(e);
          }
          break;
        case kIdle:
          engine.GoIdle();
          break;
        case kAbandon:
          engine.AbandonDownload();
          break;
        case kRestart:
          logger.StopComms();
          logger.StartComms();
          break;
        case kSilence:
          wait = 3000;
          break;
        case kDecode:
          logger.GetConfigFromPackets();
          break;
        default:
          break;
      }
      line->Inject(std::string(reinterpret_cast<const char*>(data + at), length));
      at += length;
      line->Tick(clock, wait);
    }
    logger.StopComms();
    // A download that ended is saved as the controller saves it.
    if (!logger.Downloading()) fuzzsupport::CheckSavesAndReadsBack(logger.LogData());
  }
  return 0;
}
