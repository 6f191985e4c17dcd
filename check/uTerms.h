// The terms of use: shown before the main window until the user has accepted
// the version this program carries; the acceptance is recorded per user in
// the settings file.
#pragma once

#include <functional>
#include <string>

// The version of the terms this program carries.
extern const char* const kTermsVersion;

// The terms as one block of text with line breaks.
std::string TermsText();

// True when the settings file exists and records acceptance of exactly this
// version.
bool TermsAccepted(const std::string& settingsFile);

// Writes the acceptance record (version, then date and time); creates the
// settings folder and file when missing. Raises EInOutError or Exception when
// the file cannot be written.
void RecordTermsAccepted(const std::string& settingsFile);

// True when the program may go on. When the terms are not accepted yet,
// `askUser` shows them (the dialog, or the console prompt) and returns true
// only when the user agrees; then the acceptance is recorded. Declining
// writes nothing. When the record cannot be written the user has still
// agreed: the error is shown through the message boxes and the program goes
// on (the terms are asked for again next time).
bool CheckTermsAccepted(const std::string& settingsFile, const std::function<bool()>& askUser);
