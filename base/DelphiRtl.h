// The run-time arithmetic, date and text rules that the logger protocol,
// the data files and the displays share: Delphi's rounding and date-time
// conventions, its number and date formats, and the Windows-1252 code page
// in which loggers and files carry text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Environment.h"

// Base of the classes that act as an owner or a Sender in events.
class TObject {
 public:
  virtual ~TObject() = default;
};

// An error with a user-readable message.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};
// The run time's invalid-operation error ("No Data to Save").
class EInvalidOp : public Exception {
 public:
  using Exception::Exception;
};

namespace rtl {

// Round to the nearest integer, halves to the even neighbour (Delphi Round).
int64_t Round(double x);
// Round to 10^digits (digits negative: decimal places), halves to even.
double RoundTo(double x, int digits);
double Frac(double x);  // x - Int(x)
double Int(double x);   // drops the fraction, toward zero
int64_t Trunc(double x);
int64_t Floor(double x);

// Day number of 1 Jan 1970 in the TDateTime count.
constexpr double kUnixDateDelta = 25569.0;

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int msec = 0);
struct TDateTimeParts {
  int year, month, day, hour, minute, second, msec, dayOfWeek;  // dayOfWeek 1 = Sunday
};
TDateTimeParts DecodeDateTime(TDateTime t);

// Locale-dependent format settings. The program sets them once at start-up
// from the user's locale; tests set them explicitly. Names are UTF-8, as the
// displays' text is.
struct TFormatSettings {
  char decimalSeparator = '.';
  std::string shortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string longMonthNames[12] = {"January",   "February", "March",    "April",
                                    "May",       "June",     "July",     "August",
                                    "September", "October",  "November", "December"};
  std::string shortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string longDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
  std::string longDateFormat = "dddd, d mmmm yyyy";
  std::string longTimeFormat = "hh:nn:ss";
};
TFormatSettings& Formats();

// Delphi FormatDateTime for the tokens this program uses: yyyy yy mmmm mmm
// mm m dddd ddd dd d dddddd (long date) hh h nn n ss s zzz tt (long time),
// text in double quotes, other characters as they stand.
std::string FormatDateTime(const std::string& format, TDateTime t);

// "%.Nf" with the locale's decimal separator, rounded as Delphi Format and
// FormatFloat "0.00" round: to the nearest, a value exactly halfway away from
// zero (12.25 gives 12.3, -0.125 gives -0.13). The value's binary form
// decides what is exact: 2.675 is stored below the half and gives 2.67.
std::string FormatFixed(double value, int decimals);
// General form with up to 15 significant digits (Delphi FloatToStr).
std::string FloatToStr(double value);
// Delphi TryStrToFloat with the locale's decimal separator: optional
// surrounding blanks, sign, digits, separator, exponent.
bool TryStrToFloat(const std::string& text, double& value);
// Delphi StrToIntDef: decimal (or $hex) 32-bit integer, else the default.
int32_t StrToIntDef(const std::string& text, int32_t def);
bool TryStrToInt(const std::string& text, int32_t& value);

// Windows-1252 bytes <-> UTF-8 text. Characters that 1252 cannot hold become
// '?'; *lossy (when given) tells whether that happened.
std::string Cp1252ToUtf8(const std::string& bytes);
std::string Utf8ToCp1252(const std::string& text, bool* lossy = nullptr);
// Decodes the UTF-8 character that starts at text[i]: on success sets cp,
// moves i past it and returns true; a malformed, cut-off or overlong
// sequence, a surrogate or a value above U+10FFFF returns false and leaves i
// where it was.
bool DecodeUtf8(const std::string& text, size_t& i, uint32_t& cp);
// Appends the UTF-8 form of the code point cp (at most U+10FFFF).
void AppendUtf8(std::string& out, uint32_t cp);
// Control characters (C0, DEL, C1), line and paragraph separators and
// format characters (direction overrides and isolates, invisible marks):
// what text from outside may not bring to a screen or a page.
bool IsControlOrFormatChar(uint32_t cp);

std::string UpperCase(const std::string& ascii);  // ASCII letters only
std::string Trim(const std::string& s);

}  // namespace rtl

// Delphi's Now and Date through the installed clock.
inline TDateTime Now() {
  return Clock().Now();
}
inline TDateTime Date() {
  return rtl::Int(Clock().Now());
}
