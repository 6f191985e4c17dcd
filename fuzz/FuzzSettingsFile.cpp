#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ComPorts.h"
#include "FuzzEntries.h"
#include "FuzzSupport.h"
#include "IniFile.h"
#include "SettingsKeys.h"

namespace {

// A folder of this process's own for one input's settings file, removed
// again when the input is done (a fuzzer's exit runs no clean-up of ours).
class SettingsFolder {
 public:
  SettingsFolder()
      : FFolder(std::filesystem::temp_directory_path() /
                ("zarn-fuzz-settings-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(FFolder);
  }
  ~SettingsFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }
  SettingsFolder(const SettingsFolder&) = delete;
  SettingsFolder& operator=(const SettingsFolder&) = delete;
  std::string File() const { return (FFolder / "Settings.ini").string(); }

 private:
  std::filesystem::path FFolder;
};

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzzsupport::Fail("the settings file cannot be written");
}

}  // namespace

int FuzzSettingsFile(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The parsed form alone: a key set reads back, and the others stay.
  {
    TIniDocument doc(bytes);
    std::string terms;
    const bool hadTerms = doc.Find("Terms", "AcceptedVersion", terms);
    doc.Set("Comms", "Port", "7");
    std::string port, termsAfter;
    if (!doc.Find("Comms", "Port", port) || port != "7")
      fuzzsupport::Fail("a key set in the document does not read back");
    if (doc.Find("Terms", "AcceptedVersion", termsAfter) != hadTerms || termsAfter != terms)
      fuzzsupport::Fail("setting one key changed another section's key");
    TIniDocument reread(doc.Text());
    if (!reread.Find("Comms", "Port", port) || port != "7")
      fuzzsupport::Fail("a key set does not read back from the document's text");
  }

  // The file as the program reads it at start-up and when connecting.
  const SettingsFolder folder;
  const std::string path = folder.File();
  WriteAll(path, bytes);
  (void)settings::ReadCommsPort(path);
  (void)settings::ReadClockSet(path, "123456");
  const std::string terms = settings::ReadTermsVersion(path);
  (void)SetComPortOverrides(settings::ReadPortOverrides(path));
  ClearComPortOverrides();

  // The program's one write after connecting: the port, and nothing else.
  try {
    settings::WriteCommsPort(path, 7);
  } catch (const Exception& e) {
    fuzzsupport::CheckRefusal(e);
    return 0;  // refused (a file too large to rewrite safely)
  }
  if (settings::ReadCommsPort(path) != 7) fuzzsupport::Fail("the port written does not read back");
  if (settings::ReadTermsVersion(path) != terms)
    fuzzsupport::Fail("writing the port changed the accepted terms");
  return 0;
}
