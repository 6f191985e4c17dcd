/*
 * Reads an INI text into a list of lines, answers lookups from it and writes it back with
 * untouched lines kept as they were. TIniDocument does this in memory: ParseLine classifies each
 * line once, and Find, SectionValues and Set walk from a section header to the next header.
 * TIniFile holds only the file name, so each read loads and parses the file again. Writes go
 * through WriteStrings, which loads, applies Set for each entry and hands Text() to
 * SafeReplaceFile.
 */
#include "IniFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "FileStore.h"

namespace fs = std::filesystem;

#ifdef _WIN32
const char* const TIniDocument::kDefaultLineBreak = "\r\n";
#else
const char* const TIniDocument::kDefaultLineBreak = "\n";
#endif

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return rtl::UpperCase(a) == rtl::UpperCase(b);
}

bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

// A value reads back exactly only when reading strips nothing from it.
bool NeedsQuotes(const std::string& value) {
  if (value.empty()) return false;
  // Outer blanks would be trimmed by ParseLine, and an outer pair of quotes would be stripped by
  // Unquote. Wrapping in one more pair protects both: "a" with its quotes is stored as ""a"" and
  // reads back as "a".
  if (rtl::Trim(value) != value) return true;
  return value.size() >= 2 && IsQuote(value.front()) && value.front() == value.back();
}

std::string Unquote(const std::string& value) {
  // The size test keeps a value that is a single quote character, which is its own front and back,
  // from being taken for a pair.
  if (value.size() >= 2 && IsQuote(value.front()) && value.front() == value.back())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// TIniDocument

TIniDocument::TIniDocument(const std::string& bytes) {
  if (bytes.empty()) return;
  const size_t firstBreak = bytes.find_first_of("\r\n");
  if (firstBreak != std::string::npos) {
    // The first break decides the style for the whole document; Text() joins the lines with it.
    const bool crlf =
        bytes[firstBreak] == '\r' && firstBreak + 1 < bytes.size() && bytes[firstBreak + 1] == '\n';
    FLineBreak = crlf ? "\r\n" : bytes[firstBreak] == '\r' ? "\r" : "\n";
  }
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      FLines.push_back(ParseLine(bytes.substr(start)));
      // The last line had no break after it, so Text() must not add one. When the bytes end with a
      // break, the loop ends by itself and the flag stays true.
      FEndsWithBreak = false;
      break;
    }
    FLines.push_back(ParseLine(bytes.substr(start, end - start)));
    // CR LF counts as one break; otherwise a blank line would appear after each line of such a
    // file.
    if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
    start = end + 1;
  }
  // A UTF-8 byte order mark belongs to the file, not to its first name.
  if (!FLines.empty() && FLines[0].text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    // Parsed without the mark, "[Main]" on the first line is recognised as a header. The full text
    // is then put back so that Text() still writes the mark.
    const std::string text = FLines[0].text;
    FLines[0] = ParseLine(text.substr(3));
    FLines[0].text = text;
  }
}

// Every early return leaves kind at lkOther, so the line is written back but lookups pass over it.
// A line such as "=5" ends that way too, since its name is empty.
TIniDocument::TLine TIniDocument::ParseLine(const std::string& text) {
  TLine line;
  line.text = text;
  if (text.size() > kMaxLineLength) return line;
  const std::string t = rtl::Trim(text);
  if (t.empty() || t[0] == ';' || t[0] == '#') return line;
  if (t[0] == '[') {
    const size_t close = t.find(']');
    if (close == std::string::npos) return line;
    line.kind = TLine::lkSection;
    // The name ends at the first ']', so "[ Main ] note" gives "Main"; the rest survives only in
    // text.
    line.name = rtl::Trim(t.substr(1, close - 1));
    return line;
  }
  // The first '=' separates, so "a=b=c" is key "a" with value "b=c". This is why Set refuses '='
  // in a key but allows it in a value.
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return line;
  line.name = rtl::Trim(t.substr(0, eq));
  if (line.name.empty()) return line;
  line.kind = TLine::lkKey;
  line.value = rtl::Trim(t.substr(eq + 1));
  return line;
}

// When a header is repeated, only the first block is ever searched. Keys above the first header
// belong to no section and cannot be found.
size_t TIniDocument::FindSection(const std::string& section) const {
  for (size_t i = 0; i < FLines.size(); ++i)
    if (FLines[i].kind == TLine::lkSection && SameName(FLines[i].name, section)) return i;
  return std::string::npos;
}

bool TIniDocument::SectionExists(const std::string& section) const {
  return FindSection(section) != std::string::npos;
}

bool TIniDocument::Find(const std::string& section, const std::string& key,
                        std::string& value) const {
  const size_t s = FindSection(section);
  if (s == std::string::npos) return false;
  for (size_t i = s + 1; i < FLines.size() && FLines[i].kind != TLine::lkSection; ++i) {
    if (FLines[i].kind == TLine::lkKey && SameName(FLines[i].name, key)) {
      value = Unquote(FLines[i].value);
      return true;
    }
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> TIniDocument::SectionValues(
    const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> result;
  const size_t s = FindSection(section);
  if (s == std::string::npos) return result;
  for (size_t i = s + 1; i < FLines.size() && FLines[i].kind != TLine::lkSection; ++i)
    if (FLines[i].kind == TLine::lkKey)
      result.emplace_back(FLines[i].name, Unquote(FLines[i].value));
  return result;
}

void TIniDocument::Set(const std::string& section, const std::string& key,
                       const std::string& value) {
  // These checks mirror ParseLine: a name it would cut, trim or take for a comment or header could
  // not be found again after writing. They run before any line is changed, so a throw leaves the
  // document as it was.
  if (section.empty() || HasLineBreak(section) || section.find(']') != std::string::npos ||
      rtl::Trim(section) != section)
    throw Exception("Invalid settings section name \"" + section + "\"");
  if (key.empty() || HasLineBreak(key) || key.find('=') != std::string::npos ||
      rtl::Trim(key) != key || key[0] == '[' || key[0] == ';' || key[0] == '#')
    throw Exception("Invalid settings key name \"" + key + "\"");
  if (HasLineBreak(value)) throw Exception("Invalid value for settings key \"" + key + "\"");
  // The 2 stands for the brackets, the 3 for '=' and a possible pair of quotes. With a 10-byte
  // key, a value of up to 4083 bytes fits the limit of 4096.
  if (section.size() + 2 > kMaxLineLength || key.size() + value.size() + 3 > kMaxLineLength)
    throw Exception("Settings entry \"" + key + "\" is too long");

  // Going through ParseLine gives the entry the same fields a reload would, quotes still in value
  // for Find to strip.
  TLine entry = ParseLine(key + "=" + (NeedsQuotes(value) ? "\"" + value + "\"" : value));

  const size_t s = FindSection(section);
  if (s == std::string::npos) {
    // A blank line sets the new section apart, unless the document is empty or already ends with a
    // blank line.
    if (!FLines.empty() && !rtl::Trim(FLines.back().text).empty()) FLines.push_back(TLine());
    FLines.push_back(ParseLine("[" + section + "]"));
    FLines.push_back(entry);
    FEndsWithBreak = true;
    return;
  }
  size_t insertAt = s + 1;
  for (size_t i = s + 1; i < FLines.size() && FLines[i].kind != TLine::lkSection; ++i) {
    if (FLines[i].kind != TLine::lkKey) continue;
    if (SameName(FLines[i].name, key)) {
      // The whole line is replaced, taking the caller's spelling of the key. Later duplicates
      // stay, but Find does not reach them.
      FLines[i] = entry;
      return;
    }
    // Only key lines move the insertion point. In "[a]", "x=1", blank, "[b]", a new key goes to
    // index 2, above the blank line that precedes "[b]".
    insertAt = i + 1;
  }
  if (insertAt == FLines.size()) FEndsWithBreak = true;
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
}

std::string TIniDocument::Text() const {
  std::string out;
  for (size_t i = 0; i < FLines.size(); ++i) {
    out += FLines[i].text;
    if (i + 1 < FLines.size() || FEndsWithBreak) out += FLineBreak;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Files

namespace {

fs::path PathOf(const std::string& utf8) {
  return fs::u8path(utf8);
}

// The whole file, unless it is larger than `limit` or cannot be read.
bool ReadBounded(const std::string& fileName, uintmax_t limit, std::string& bytes) {
  std::ifstream in(PathOf(fileName), std::ios::binary);
  if (!in) return false;
  bytes.clear();
  char chunk[16384];
  while (in) {
    in.read(chunk, sizeof chunk);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    // Checked before appending, so bytes never grows past the limit; a file of exactly limit bytes
    // is accepted. On failure bytes may hold a part of the file.
    if (bytes.size() + static_cast<uintmax_t>(got) > limit) return false;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  // Reaching the end sets the eof and fail bits, so only bad() tells a real read error.
  return !in.bad();
}

// The file a write replaces: a settings file that is a symbolic link (kept
// in another folder, say) is replaced where the link points, so that the
// link stays and the file it names keeps being updated.
std::string WriteTarget(const std::string& fileName) {
  fs::path p = PathOf(fileName);
  for (int hops = 0; hops < 40; ++hops) {  // a loop of links ends somewhere
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) break;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    // A relative target counts from the link's own folder: "a/s.ini" pointing to "../b/s.ini"
    // gives "a/../b/s.ini".
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.u8string();
}

}  // namespace

void ForceFileFolder(const std::string& fileName) {
  const fs::path folder = PathOf(fileName).parent_path();
  if (folder.empty()) return;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  fs::create_directories(folder, ec);
  // Looked at again because another process may have created the folder in the meantime, which is
  // no error here.
  if (ec && !fs::is_directory(folder))
    throw EInOutError("Cannot create folder \"" + folder.u8string() + "\". " + ec.message());
}

bool TIniFile::FileExists() const {
  std::error_code ec;
  return fs::is_regular_file(PathOf(FFileName), ec);
}

TIniDocument TIniFile::Load(bool* readable) const {
  if (readable) *readable = true;
  if (!FileExists()) return TIniDocument();
  std::string bytes;
  // LF and CR are counted separately so that a CR LF line is not counted twice. Counting comes
  // before parsing, so an overlong file never builds its list of lines.
  if (!ReadBounded(FFileName, kMaxFileSize, bytes) ||
      static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) > kMaxLines ||
      static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\r')) > kMaxLines) {
    if (readable) *readable = false;
    return TIniDocument();
  }
  return TIniDocument(bytes);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  std::string value;
  // A key that is present with an empty value returns the empty string, not def.
  return Load().Find(section, key, value) ? value : def;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t def) const {
  std::string value;
  if (!Load().Find(section, key, value)) return def;
  return rtl::StrToIntDef(value, def);
}

double TIniFile::ReadFloat(const std::string& section, const std::string& key, double def) const {
  std::string text;
  if (!Load().Find(section, key, text)) return def;
  double value;
  return TryStrToFloatAnySeparator(text, value) ? value : def;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(
    const std::string& section) const {
  return Load().SectionValues(section);
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  WriteStrings(section, {{key, value}});
}

void TIniFile::WriteStrings(const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
  ForceFileFolder(FFileName);
  bool readable;
  TIniDocument doc = Load(&readable);
  // An absent file counts as readable and starts from an empty document. Going on after a failed
  // load would replace the user's file with just these entries.
  if (!readable)
    throw EInOutError("Cannot read the settings file \"" + FFileName +
                      "\" (unreadable or too large); it was left unchanged.");
  // Entries are applied in memory first, so if Set throws on a later one, the file has not been
  // touched. If a key occurs twice, the last value wins.
  for (const auto& [key, value] : entries)
    doc.Set(section, key, value);
  SafeReplaceFile(WriteTarget(FFileName), doc.Text(),
                  "The settings file \"" + FFileName + "\" did not read back as written.");
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
  WriteString(section, key, rtl::FloatToStr(value));
}

bool TryStrToFloatAnySeparator(const std::string& text, double& value) {
  if (rtl::TryStrToFloat(text, value)) return true;
  // The other separator: only a single point or comma can be one.
  size_t marks = 0, at = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' || text[i] == ',') {
      ++marks;
      at = i;
    }
  }
  // With a comma as the locale's separator, "45658.5" has one mark and is retried as "45658,5".
  // "1,234.5" has two, so which one is the decimal mark is not guessed.
  if (marks != 1) return false;
  std::string local = text;
  local[at] = rtl::Formats().decimalSeparator;
  return rtl::TryStrToFloat(local, value);
}
