#include "SettingsPath.h"

#include <filesystem>

std::string SettingsFileName() {
  // Maker and product run together in one folder name, as earlier releases
  // wrote it; users' existing files are found there.
  const std::filesystem::path folder = std::filesystem::u8path(UserSettingsFolder());
  return (folder / std::filesystem::u8path("VantrelZarn Logger Check") / "Settings.ini").u8string();
}
