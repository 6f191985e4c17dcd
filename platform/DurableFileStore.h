// The file store of the data files on a real disk: a written file is flushed
// to the device before it is used, and a rename replaces its target
// atomically and is itself made durable, so that a crash or power cut leaves
// either the old file or the whole new one. Install it once at start-up:
//   static TDurableFileStore store;
//   SetFileStore(&store);
// Paths are UTF-8.
#pragma once

#include "FileStore.h"

class TDurableFileStore : public IFileStore {
 public:
  bool FileExists(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  void WriteFileDurable(const std::string& path, const std::string& bytes) override;
  void ReplaceFile(const std::string& from, const std::string& to) override;
  void RemoveFile(const std::string& path) noexcept override;
};
