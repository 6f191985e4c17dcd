/*
 * Supplies the default clock and message output behind replaceable process-wide pointers, and
 * below them the number, date and text conversions of the rtl namespace. Date formatting runs from
 * a day count through DecodeDateTime to AppendDateTime, which walks the format string token by
 * token. Number output is built with a point and gets the locale's separator as its last step,
 * while parsing turns that separator back into a point first. Both directions, and the month and
 * day names, read the one settings object that Formats() returns, so a change there affects later
 * calls. Code page conversion goes through single code points in both directions.
 */
#include "DelphiRtl.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <utility>

// ---------------------------------------------------------------------------
// Process-wide services

namespace {

class TSystemClock : public IClock {
 public:
  uint64_t TickCount64() override {
    using namespace std::chrono;
    // The steady clock does not jump when the wall clock is set, but its epoch is arbitrary, so
    // only the difference of two ticks has a meaning.
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  TDateTime Now() override {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    // time_t holds whole seconds, so the milliseconds are taken from the original time point.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local = *std::localtime(&secs);
    // std::tm counts years from 1900 and months from 0, whereas EncodeDateTime wants the calendar
    // year and months 1 to 12.
    return rtl::EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec, static_cast<int>(ms));
  }
};

// A message box's text on a terminal: its carriage returns (Windows line
// breaks, or the two of the port-in-use text) end lines rather than send the
// cursor back over the line.
std::string TerminalLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The carriage return of a "\r\n" pair is dropped because the line feed is copied on the next
    // pass; "a\r\rb" has no line feed and gives two line ends.
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

class TStderrMessages : public IMessageBox {
 public:
  void ShowMessage(const std::string& text) override { std::cerr << TerminalLines(text) << "\n"; }
  void ShowError(const std::string& text) override {
    std::cerr << "Error: " << TerminalLines(text) << "\n";
  }
};

TSystemClock gSystemClock;
TStderrMessages gStderrMessages;
// These pointers start at the defaults and the setters turn nullptr back into them, so Clock() and
// Messages() have an object to return without a check.
IClock* gClock = &gSystemClock;
IMessageBox* gMessages = &gStderrMessages;

}  // namespace

IClock& Clock() {
  return *gClock;
}
IMessageBox& Messages() {
  return *gMessages;
}
// Only the pointer is kept: the caller owns the clock and must keep it alive until another is
// installed. TScopedClock ends with nullptr here, so leaving a nested scope brings back the system
// clock, not the outer scope's clock.
void SetClock(IClock* clock) {
  gClock = clock ? clock : &gSystemClock;
}
void SetMessages(IMessageBox* messages) {
  gMessages = messages ? messages : &gStderrMessages;
}

namespace rtl {

// ---------------------------------------------------------------------------
// Arithmetic

int64_t Round(double x) {
  // nearbyint follows the default rounding mode: to nearest, ties to even.
  return static_cast<int64_t>(std::nearbyint(x));
}

// Negative digits scale up by a whole power of ten, since 100 is exact in binary and 0.01 is not:
// RoundTo(1.125, -2) takes 112.5 to 112 and gives 1.12. Other digits scale down: RoundTo(250, 2)
// takes 2.5 to 2 and gives 200.
double RoundTo(double x, int digits) {
  const double factor = std::pow(10.0, -digits);  // digits -8 -> 1e8
  if (digits < 0) return std::nearbyint(x * factor) / factor;
  const double unit = std::pow(10.0, digits);
  return std::nearbyint(x / unit) * unit;
}

double Int(double x) {
  return std::trunc(x);
}
// The fraction keeps the sign of x: -1.25 gives -0.25. DecodeDateTime therefore takes its absolute
// value.
double Frac(double x) {
  return x - std::trunc(x);
}
int64_t Trunc(double x) {
  return static_cast<int64_t>(std::trunc(x));
}
// Differs from Trunc below zero: -1.5 gives -2 here and -1 there.
int64_t Floor(double x) {
  return static_cast<int64_t>(std::floor(x));
}

// ---------------------------------------------------------------------------
// Dates: day 0 is 30 Dec 1899; day 25569 is 1 Jan 1970.

namespace {

// Counts in years that begin in March, so that the leap day falls at the end of a year, and in
// eras of 400 years, which have 146097 days each. For 1 Jan 1970, y becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the floor; yoe then
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
}

// The inverse of DaysFromCivil, with the same March-based years and eras. Day 0 gives era 4, doe
// 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and, after the carry for January and
// February, year 1970.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days before dividing by 365; without them the last days of a
  // cycle would be counted into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

// Nothing is range-checked: the month must be 1 to 12, and a day beyond the month's end simply
// counts on, so 32 January gives the number of 1 February.
TDateTime EncodeDate(int year, int month, int day) {
  return static_cast<double>(
             DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) +
         kUnixDateDelta;
}

// The sum is formed in milliseconds and divided once, which keeps rounding to a single step; 12:00
// gives 43200000 / 86400000 = 0.5.
TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, msec);
}

TDateTimeParts DecodeDateTime(TDateTime t) {
  // As Delphi: the date is the whole part, the time the rounded fraction in ms.
  int64_t days = Trunc(t);
  // The time of day counts forward even on negative days: -1.25 is day -1 at 06:00, that is 29 Dec
  // 1899.
  int64_t ms = Round(std::fabs(Frac(t)) * 86400000.0);
  // A fraction within half a millisecond of a full day rounds up to 86400000, which would show as
  // hour 24. It becomes midnight of the next whole day number, away from zero.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += (t < 0 ? -1 : 1);
  }
  TDateTimeParts p{};
  CivilFromDays(days - static_cast<int64_t>(kUnixDateDelta), p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  // 30 Dec 1899 was a Saturday.
  int64_t dow = (days + 6) % 7;
  // The remainder of a negative day count is negative: day -7 gives -1, which becomes 6 and so
  // dayOfWeek 7, Saturday again.
  if (dow < 0) dow += 7;
  p.dayOfWeek = static_cast<int>(dow) + 1;
  return p;
}

// Built on the first call and returned by reference, so callers can change the settings in place.
TFormatSettings& Formats() {
  static TFormatSettings settings;
  return settings;
}

// ---------------------------------------------------------------------------
// Formatting

namespace {

// The width is a minimum: a longer number is not cut, which is why the two-digit year is reduced
// modulo 100 before it comes here.
std::string Pad(int value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width)
    s.insert(s.begin(), '0');
  return s;
}

// Letters match regardless of case, so "Mm" is one run of two. The index i must lie inside f.
size_t RunLength(const std::string& f, size_t i) {
  size_t n = 1;
  while (i + n < f.size() && std::tolower(static_cast<unsigned char>(f[i + n])) ==
                                 std::tolower(static_cast<unsigned char>(f[i])))
    ++n;
  return n;
}

// Appends to out, so that a nested long date or time format lands in the middle of the text.
// Nesting stops at depth 1: there "dddddd" and "tt" are skipped without output, so a long format
// that contains its own token cannot recurse for ever.
void AppendDateTime(std::string& out, const std::string& f, const TDateTimeParts& p, int depth) {
  const TFormatSettings& fs = Formats();
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"' || c == '\'') {
      const size_t end = f.find(c, i + 1);
      // Without a closing quote the text runs to the end of the format, and stop + 1 then ends the
      // loop.
      const size_t stop = end == std::string::npos ? f.size() : end;
      out.append(f, i + 1, stop - i - 1);
      i = stop + 1;
      continue;
    }
    const size_t n = RunLength(f, i);
    switch (lc) {
      case 'y':
        out += n >= 3 ? Pad(p.year, 4) : Pad(p.year % 100, 2);
        i += n;
        break;
      case 'm':
        if (n >= 4) {
          out += fs.longMonthNames[p.month - 1];
        } else if (n == 3) {
          out += fs.shortMonthNames[p.month - 1];
        } else {
          out += Pad(p.month, static_cast<int>(n));
        }
        // At most four letters belong to one month token; a fifth is read as the start of a new
        // one. The other capped tokens work the same way.
        i += std::min<size_t>(n, 4);
        break;
      case 'd':
        if (n >= 6) {
          if (depth == 0) AppendDateTime(out, fs.longDateFormat, p, depth + 1);
          i += 6;
        } else if (n == 4) {
          out += fs.longDayNames[p.dayOfWeek - 1];
          i += 4;
        } else if (n == 3) {
          out += fs.shortDayNames[p.dayOfWeek - 1];
          i += 3;
        } else {
          out += Pad(p.day, static_cast<int>(n));
          i += n;
        }
        break;
      case 'h':
        out += Pad(p.hour, n >= 2 ? 2 : 1);
        i += std::min<size_t>(n, 2);
        break;
      // Minutes have a letter of their own because m stands for the month wherever it appears.
      case 'n':
        out += Pad(p.minute, n >= 2 ? 2 : 1);
        i += std::min<size_t>(n, 2);
        break;
      case 's':
        out += Pad(p.second, n >= 2 ? 2 : 1);
        i += std::min<size_t>(n, 2);
        break;
      case 'z':
        // One or two letters give the number unpadded: 7 ms shows as "7" for "z" and as "007" for
        // "zzz".
        out += Pad(p.msec, n >= 3 ? 3 : 1);
        i += std::min<size_t>(n, 3);
        break;
      case 't':
        if (n >= 2 && depth == 0) AppendDateTime(out, fs.longTimeFormat, p, depth + 1);
        i += std::min<size_t>(n, 2);
        break;
      // Slashes and colons also end up here and are copied unchanged, with no locale separator put
      // in their place.
      default:
        out += c;
        ++i;
    }
  }
}

// std::to_chars writes a point whatever the locale, so the point is the one character to exchange.
std::string WithSeparator(std::string s) {
  const char sep = Formats().decimalSeparator;
  if (sep != '.')
    for (char& ch : s)
      if (ch == '.') ch = sep;
  return s;
}

}  // namespace

std::string FormatDateTime(const std::string& format, TDateTime t) {
  std::string out;
  AppendDateTime(out, format, DecodeDateTime(t), 0);
  return out;
}

namespace {

// True when the value lies exactly halfway between two neighbours of
// `decimals` places. Such a value is m / 2^(decimals + 1) with m odd: its
// exact decimal digits then end in a 5 just after the last place kept.
bool IsDecimalTie(double value, int decimals) {
  // Written as a negated comparison so that NaN, which compares false, also returns here.
  if (!(std::fabs(value) < 9007199254740992.0)) return false;  // from 2^53 on: integers
  // Scaling by a power of two changes only the exponent. 12.25 at one place gives 49, odd, hence a
  // tie; 0.5 at one place gives 2, even, since it needs no rounding.
  const double scaled = std::ldexp(value, decimals + 1);       // exact while finite
  return std::isfinite(scaled) && std::trunc(scaled) == scaled &&
         std::fmod(std::fabs(scaled), 2.0) == 1.0;
}

// Adds one unit in the last place of a string of digits and one point
// ("12.2" -> "12.3", "9.99" -> "10.00"); the sign stays in front.
void IncrementLastPlace(std::string& s) {
  size_t i = s.size();
  while (i > 0) {
    --i;
    char& c = s[i];
    if (c == '.') continue;
    if (c == '-') break;
    if (c < '9') {
      ++c;
      return;
    }
    c = '0';
  }
  // Reached only when every digit was a 9 and is now 0. The new 1 goes behind a minus sign: "-9.9"
  // became "-0.0" and ends as "-10.0".
  s.insert(s[0] == '-' ? 1 : 0, 1, '1');
}

}  // namespace

std::string FormatFixed(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  if (decimals < 0) decimals = 0;
  // Room for the 309 integer digits of the largest double, sign, point and
  // every place asked for (a data file may ask for up to 255).
  std::string s(330 + static_cast<size_t>(decimals), '\0');
  char* const first = &s[0];
  char* const last = first + s.size();
  if (IsDecimalTie(value, decimals)) {
    // A tie rounds away from zero, as FormatFloat and Format do; to_chars
    // would take the even neighbour. The digits up to the 5 are exact.
    s.resize(std::to_chars(first, last, value, std::chars_format::fixed, decimals + 1).ptr - first);
    s.pop_back();                     // the 5
    if (decimals == 0) s.pop_back();  // the point
    IncrementLastPlace(s);
  } else {
    // Otherwise the nearest neighbour of the value's exact binary form:
    // 2.675 is stored as 2.67499999... and shows as 2.67.
    s.resize(std::to_chars(first, last, value, std::chars_format::fixed, decimals).ptr - first);
  }
  // A value that rounds to zero shows without a sign, as FormatFloat does.
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  // The separator is exchanged last because the steps above look for a point.
  return WithSeparator(s);
}

std::string FloatToStr(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string s(buf, res.ptr);
  // to_chars writes "1e+20"; Delphi writes "1E20".
  const size_t e = s.find('e');
  // The exponent loses its plus sign and leading zeros but keeps at least one digit: "1.5e-07"
  // becomes "1.5E-7".
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0')
      exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return WithSeparator(s);
}

// Rewrites the text into the form std::from_chars reads, checking the syntax on the way; value is
// set only on success. With a comma as separator "1,5" becomes "1.5", while "1.5" itself is
// refused because the point ends the digit loop and is left over.
bool TryStrToFloat(const std::string& text, double& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  const char sep = Formats().decimalSeparator;
  std::string norm;
  norm.reserve(t.size());
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') norm += t[i++];
  bool digits = false, dot = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      norm += c;
      digits = true;
    } else if (c == sep && !dot) {
      norm += '.';
      dot = true;
    } else {
      break;
    }
  }
  // One digit on either side of the separator is enough; a sign or separator alone is no number.
  if (!digits) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    norm += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) norm += t[i++];
    bool expDigits = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      norm += t[i];
      expDigits = true;
    }
    if (!expDigits) return false;
  }
  if (i != t.size()) return false;
  const char* first = norm.c_str();
  // std::from_chars accepts a minus sign but no plus.
  if (*first == '+') ++first;
  double v = 0;
  auto res = std::from_chars(first, norm.c_str() + norm.size(), v);
  // Also refuses well-formed numbers outside the range of a double, such as "1e999".
  if (res.ec != std::errc() || res.ptr != norm.c_str() + norm.size()) return false;
  value = v;
  return true;
}

// Blanks are skipped in front only; one behind the number makes the conversion fail. On failure
// value keeps what it held.
bool TryStrToInt(const std::string& text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  int64_t acc = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    acc = acc * base + d;
    // Checking after each digit keeps acc small enough that the next multiplication cannot
    // overflow 64 bits. The decimal limit is one above the largest int32_t so that "-2147483648"
    // gets through; the test after the sign is applied refuses the positive one.
    if (acc > (base == 16 ? 0xFFFFFFFFLL : 2147483648LL)) return false;
  }
  if (base == 16) {
    // Hex digits give the bit pattern, so $FFFFFFFF is -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(acc));
    if (neg) value = -value;
    return true;
  }
  if (neg) acc = -acc;
  if (acc > 2147483647LL || acc < -2147483648LL) return false;
  value = static_cast<int32_t>(acc);
  return true;
}

// Text that is empty, malformed or out of range gives def.
int32_t StrToIntDef(const std::string& text, int32_t def) {
  int32_t v;
  return TryStrToInt(text, v) ? v : def;
}

// ---------------------------------------------------------------------------
// Windows-1252

namespace {

// Code points of bytes 0x80..0x9F; the five unassigned bytes map to the C1
// control of the same value, as Windows does, so that every byte round-trips.
const char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The reverse of the table lookup. U+0080 to U+009F are not passed straight through, because those
// bytes carry other characters: U+20AC gives 0x80, and U+0080 itself is not in the table and gives
// -1.
int ByteForCodePoint(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == cp) return 0x80 + i;
  return -1;
}

}  // namespace

// The lead byte tells the length and each following byte carries six bits: U+20AC becomes E2 82
// AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp1252ToUtf8(const std::string& bytes) {
  std::string out;
  // A lower bound only, as bytes from 0x80 up grow to two or three.
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b < 0x80)
      out += static_cast<char>(b);
    else if (b < 0xA0)
      AppendUtf8(out, kCp1252High[b - 0x80]);
    else
      AppendUtf8(out, b);
  }
  return out;
}

// Takes a decoded code point, not a byte of UTF-8. Tab, carriage return and line feed count as
// control characters too, so a caller that wants to keep them must test for them first.
bool IsControlOrFormatChar(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) return true;  // C0, DEL, C1
  if (cp == 0x2028 || cp == 0x2029) return true;  // line and paragraph separators
  // Format characters: invisible, and some turn the text round (direction
  // overrides and isolates) or hide it.
  static const std::pair<uint32_t, uint32_t> kFormat[] = {
      {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
      {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},
      {0x200b, 0x200f},   {0x202a, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},
      {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
      {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
      {0xe0020, 0xe007f},
  };
  for (const auto& [from, to] : kFormat)
    if (cp >= from && cp <= to) return true;
  return false;
}

// cp may hold a partial value after a failure, so it is to be used only when the result is true.
bool DecodeUtf8(const std::string& text, size_t& i, uint32_t& cp) {
  if (i >= text.size()) return false;
  const unsigned char b = static_cast<unsigned char>(text[i]);
  size_t len;
  if (b < 0x80) {
    cp = b;
    len = 1;
  } else if ((b & 0xE0) == 0xC0) {
    cp = b & 0x1F;
    len = 2;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0F;
    len = 3;
  } else if ((b & 0xF8) == 0xF0) {
    cp = b & 0x07;
    len = 4;
  } else {
    return false;
  }
  // Checked before the loop, which can then read the following bytes without testing the end of
  // the text.
  if (len > text.size() - i) return false;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char cb = static_cast<unsigned char>(text[i + k]);
    if ((cb & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (cb & 0x3F);
  }
  // Only the shortest form of a Unicode scalar value is a character.
  static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 80 would decode to 0 in two bytes; being below the least value for that length, 0x80, it is
  // refused.
  if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

std::string Utf8ToCp1252(const std::string& text, bool* lossy) {
  std::string out;
  out.reserve(text.size());
  bool lost = false;
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    if (!DecodeUtf8(text, i, cp)) {
      out += '?';
      lost = true;
      // DecodeUtf8 leaves i in place on failure, so this step keeps the loop moving. Just one byte
      // is skipped, so a valid character right after a broken one is still found; E2 82 at the end
      // of the text gives two question marks.
      ++i;
      continue;
    }
    const int mapped = ByteForCodePoint(cp);
    if (mapped < 0) {
      out += '?';
      lost = true;
    } else {
      out += static_cast<char>(mapped);
    }
  }
  if (lossy) *lossy = lost;
  return out;
}

// Bytes outside a to z stay as they are, so UTF-8 sequences survive.
std::string UpperCase(const std::string& ascii) {
  std::string s = ascii;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Strips control characters as well as spaces, and text made of nothing else gives an empty
// string. The unsigned cast matters: where char is signed, the bytes of UTF-8 characters are
// negative and would be trimmed too.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
    ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
    --e;
  return s.substr(b, e - b);
}

}  // namespace rtl
