// What a saved download must hold, worked out from the simulated logger's
// truth file, and the row-by-row comparison of a saved file against it.
#pragma once

#include <QJsonObject>
#include <string>
#include <vector>

class TLogData;

namespace soak {

// Reads the truth file; an empty object when it is missing or not JSON.
QJsonObject ReadTruth(const std::string& path);

// Compares the survey with the first `recordCount` records of the truth, in
// the logger's order (-1: all of them). Returns what differs, at most
// `maxFindings` lines; empty when every row matches.
std::vector<std::string> CompareWithTruth(TLogData& ld, const QJsonObject& truth, int recordCount,
                                          size_t maxFindings = 8);

// Opens a locked data file with the private key blob and compares it as
// above. A file that does not open gives one finding saying why.
std::vector<std::string> CompareLockedFile(const std::string& lfzPath, const std::string& keyPath,
                                           const QJsonObject& truth, int recordCount);

// True when the locked file opens and its data stream loads; `why` says
// what failed otherwise.
bool LockedFileOpens(const std::string& lfzPath, const std::string& keyPath, std::string& why);

std::string ReadWholeFile(const std::string& path, bool* ok = nullptr);

}  // namespace soak
