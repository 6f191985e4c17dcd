#include "LocaleFormats.h"

#include <QLocale>
#include <QString>

#include "DelphiRtl.h"

namespace {

// A name the locale does not give keeps the English one.
void SetName(std::string& name, const QString& fromLocale) {
  if (!fromLocale.isEmpty()) name = fromLocale.toStdString();
}

}  // namespace

void ApplyUserLocaleFormats() {
  ApplyLocaleFormats(QLocale::system());
}

void ApplyLocaleFormats(const QLocale& locale) {
  rtl::TFormatSettings& fs = rtl::Formats();
  const QString point = locale.decimalPoint();
  if (point == QStringLiteral(",") || point == QStringLiteral("."))
    fs.decimalSeparator = point.at(0).toLatin1();
  // The names as they stand on their own ("Dez", not the "Dez." that some
  // locales write inside a date), as the regional settings' abbreviations are.
  for (int m = 1; m <= 12; ++m) {
    SetName(fs.shortMonthNames[m - 1], locale.standaloneMonthName(m, QLocale::ShortFormat));
    SetName(fs.longMonthNames[m - 1], locale.standaloneMonthName(m, QLocale::LongFormat));
  }
  // Qt counts the days from Monday (1) to Sunday (7); the run time from Sunday.
  for (int d = 1; d <= 7; ++d) {
    const int index = d % 7;
    SetName(fs.shortDayNames[index], locale.standaloneDayName(d, QLocale::ShortFormat));
    SetName(fs.longDayNames[index], locale.standaloneDayName(d, QLocale::LongFormat));
  }
}
