// The per-user settings file: an INI file in the conventions of the Windows
// profile API (sections in brackets, key=value lines, names compared without
// regard to letter case), read and written in plain C++.
//
// The file is outside input: anything may be in it. Parsing never fails; lines
// it cannot use are kept as they stand and ignored. Writing one key rewrites
// only that key's line and keeps every other line, comments and order
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DelphiRtl.h"
#include "FileStore.h"  // EInOutError

// The parsed text of one INI file. No file access; every byte sequence parses.
class TIniDocument {
 public:
  // Lines longer than this are kept on writing but never read as a section
  // header or a key.
  static constexpr size_t kMaxLineLength = 4096;

  TIniDocument() = default;
  explicit TIniDocument(const std::string& bytes);

  // The value of the first `key` in the first `section`, with blanks around
  // it and one pair of matching quotes removed. False when there is none.
  bool Find(const std::string& section, const std::string& key, std::string& value) const;
  // Every key=value line of the first `section`, in file order.
  std::vector<std::pair<std::string, std::string>> SectionValues(const std::string& section) const;
  bool SectionExists(const std::string& section) const;

  // Sets the first `key` of the first `section`, adding the key at the end of
  // the section's keys, or the section at the end of the file, when missing.
  // Names and values must be on one line and names must be usable as such
  // (throws Exception otherwise): the file must read back as written.
  void Set(const std::string& section, const std::string& key, const std::string& value);

  // The file's bytes.
  std::string Text() const;

 private:
  struct TLine {
    std::string text;  // without the line break
    enum TLineKind { lkOther, lkSection, lkKey } kind = lkOther;
    std::string name;   // section or key name, trimmed
    std::string value;  // key lines: the raw value, trimmed
  };
  static TLine ParseLine(const std::string& text);
  // Index of the first header of `section`, or npos.
  size_t FindSection(const std::string& section) const;

  std::vector<TLine> FLines;
  std::string FLineBreak = kDefaultLineBreak;
  bool FEndsWithBreak = true;
  static const char* const kDefaultLineBreak;
};

// One INI file on disk, used the way the profile API is: every read looks at
// the file as it is now, every write updates the file at once. A read of a
// missing (or unreadable) file gives the default; a write creates the file's
// folder first and replaces the file safely (temporary file, read back,
// rename), so an interrupted write never leaves a half-written file. Write
// errors raise EInOutError or Exception with a readable message.
class TIniFile {
 public:
  // Files larger than this are not read (their values count as missing) and
  // not rewritten (a write raises), so that no write drops what it could not
  // read.
  static constexpr uintmax_t kMaxFileSize = 1024 * 1024;
  // Likewise for files of more lines than this (it bounds the parsed form).
  static constexpr size_t kMaxLines = 10000;

  explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
  const std::string& FileName() const { return FFileName; }

  bool FileExists() const;

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  // Reads a number written by WriteFloat. The locale's decimal separator is
  // read first; a point or a comma is accepted too, so that a file written
  // under another locale still reads. The default when missing or unreadable.
  double ReadFloat(const std::string& section, const std::string& key, double def) const;
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      const std::string& section) const;

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  // Several keys of one section in one replacement of the file, in order:
  // either all of them are written or none.
  void WriteStrings(const std::string& section,
                    const std::vector<std::pair<std::string, std::string>>& entries);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  // General form, up to 15 significant digits, the locale's decimal separator.
  void WriteFloat(const std::string& section, const std::string& key, double value);

 private:
  // The parsed file; empty when missing, too large or unreadable. `readable`
  // (when given) tells whether the file is absent or was read whole.
  TIniDocument Load(bool* readable = nullptr) const;

  std::string FFileName;
};

// Creates the folder that holds `fileName` (and its parents) when missing.
// Throws EInOutError when it cannot.
void ForceFileFolder(const std::string& fileName);

// Reads a day number or other decimal written with either separator.
bool TryStrToFloatAnySeparator(const std::string& text, double& value);
