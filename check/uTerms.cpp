/*
 * Decides whether the program may go on, by comparing the version recorded in the settings file
 * with the one compiled in here. CheckTermsAccepted ties the parts together: it tests the record,
 * asks through the caller's function if the test fails, and writes a new record on a yes. Nothing
 * is cached, so each call looks at the settings file again.
 */
#include "uTerms.h"

#include "IniFile.h"
#include "SettingsKeys.h"

// Only this value is compared, not the wording, so an edit to TermsText reaches users who have
// already accepted only if this changes too.
const char* const kTermsVersion = "2";

// Section 3 refers to section 6 by number, so renumbering must change both. The list in section 6
// depends on the build: with ZARN_CRYPTO_BCRYPT defined, the OpenSSL entry drops out.
std::string TermsText() {
  return "Please read these terms of use before you use Zarn Logger Check. You may use the "
         "program only if you agree to them.\n"
         "\n"
         "1. Who may use the program\n"
         "Vantrel Software Ltd lets you use Zarn Logger Check free of charge to check Zarn 3000 "
         "and Zarn 5000 energy loggers that you own or look after, on any number of your own "
         "computers.\n"
         "\n"
         "2. Copying and passing on\n"
         "You must not copy the program for others, sell it, hire it out or pass it on in any "
         "other way. Anyone who wants the program can get it from Vantrel Software Ltd.\n"
         "\n"
         "3. Our rights in the program\n"
         "The program is the work of Vantrel Software Ltd, which keeps all rights in it. You "
         "must not change it, take it apart or remove its notices, except as far as the law or "
         "the licences of the software listed in section 6 allow.\n"
         "\n"
         "4. What the program checks, and what it does not\n"
         "The program checks that a logger connects and identifies itself, that its clock keeps "
         "time, that it gives live readings and that its stored records can be downloaded. It "
         "does not check the logger's accuracy or its electrical safety, and it does not repair "
         "a logger. The program comes as it is, without warranty and without support; Vantrel "
         "Software Ltd is not liable for any loss that comes from using it, as far as the law "
         "allows.\n"
         "\n"
         "5. When your permission ends\n"
         "Your permission to use the program ends at once if you break these terms. You must "
         "then stop using the program and delete every copy you have.\n"
         "\n"
         "6. Other software in the program\n"
         "The program contains other software that is not the work of Vantrel Software Ltd: the "
         "Qt libraries, including the serial communications component Qt Serial Port, under the "
         "GNU Lesser General Public License version 3; "
#ifndef ZARN_CRYPTO_BCRYPT
         // A build on the system's own cryptography (CNG on Windows) has no OpenSSL in it.
         "OpenSSL under the Apache License 2.0; "
#endif
         "and zlib under the zlib licence. Each of these is used under its own licence, which "
         "gives you its own rights, and is outside these terms.\n"
         "\n"
         "Click \"I agree\" to accept these terms. If you click \"I do not agree\", the program "
         "closes.";
}

bool TermsAccepted(const std::string& settingsFile) {
  if (!TIniFile(settingsFile).FileExists()) return false;
  // Compares the characters for equality, with no ordering: against "2", a recorded "1", "3" or
  // empty text all count as not accepted.
  return settings::ReadTermsVersion(settingsFile) == kTermsVersion;
}

void RecordTermsAccepted(const std::string& settingsFile) {
  settings::WriteTermsAccepted(settingsFile, kTermsVersion, Now());
}

bool CheckTermsAccepted(const std::string& settingsFile, const std::function<bool()>& askUser) {
  if (TermsAccepted(settingsFile)) return true;
  // An empty askUser counts as a refusal; testing it first matters because calling an empty
  // std::function throws.
  if (!askUser || !askUser()) return false;
  // Only the write is guarded; an exception from askUser passes to the caller.
  try {
    RecordTermsAccepted(settingsFile);
  } catch (const std::exception& e) {
    Messages().ShowError(std::string("Your acceptance of the terms of use could not be saved, so "
                                     "they will be shown again next time.\n\n") +
                         e.what());
  }
  return true;
}
