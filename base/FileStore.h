// The file operations of the data files, behind a small interface so that the
// plain C++ layers stay portable. platform/ installs a store that flushes to
// disk and renames atomically; tests may install one that fails on demand.
#pragma once

#include <string>

#include "DelphiRtl.h"

// The file system's error (a file that cannot be written, read or renamed).
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

class IFileStore {
 public:
  virtual ~IFileStore() = default;
  virtual bool FileExists(const std::string& path) = 0;
  // Whole file; throws EInOutError.
  virtual std::string ReadFile(const std::string& path) = 0;
  // Creates the file afresh and flushes it to disk; throws EInOutError.
  // Whatever was at `path` goes first, and the new file is created where
  // nothing is: never written through a link or into another file that
  // appears at the name meanwhile (that fails instead).
  virtual void WriteFileDurable(const std::string& path, const std::string& bytes) = 0;
  // Renames `from` over `to`, replacing it atomically; throws EInOutError.
  virtual void ReplaceFile(const std::string& from, const std::string& to) = 0;
  // Removes the file if it exists; never throws.
  virtual void RemoveFile(const std::string& path) noexcept = 0;
};

// The installed store; the default uses the C++ standard library only.
IFileStore& FileStore();
void SetFileStore(IFileStore* store);  // nullptr restores the default

// The temporary name of a safe replacement of `path`: path + ".saving", or,
// when that name would pass the 255-byte limit of a file name, the name cut
// (at a whole character) with a short hash of the whole name before ".saving".
std::string TemporaryFileName(const std::string& path);

// Replaces `path` safely: writes `bytes` to its temporary name (a stale file
// or a link planted there is removed first, and the new file is created
// where nothing is), reads it back
// and compares, then renames it over `path`. The temporary file is removed
// whatever happens; on any failure `path` keeps its previous content (or stays
// absent) and the error propagates. A read-back that differs raises
// Exception(mismatchMessage), or the given exception type's caller may catch
// and translate it.
void SafeReplaceFile(const std::string& path, const std::string& bytes,
                     const std::string& mismatchMessage);
