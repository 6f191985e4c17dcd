// The user's number and date formats for the displays, taken once at start-up.
#pragma once

class QLocale;

// Sets the run time's decimal separator (a point or a comma; anything else
// keeps the point) and its month and day names from the system locale, that
// is the user's regional settings (on Linux and macOS the LC_NUMERIC, LC_TIME
// and LANG environment). Needs a QCoreApplication.
void ApplyUserLocaleFormats();
// The same from a given locale.
void ApplyLocaleFormats(const QLocale& locale);
