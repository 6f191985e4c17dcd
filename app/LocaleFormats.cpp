#include "LocaleFormats.h"

#include <QLocale>
#include <QString>

#include "DelphiRtl.h"

void ApplyUserLocaleFormats() {
  const QString point = QLocale::system().decimalPoint();
  if (point == QStringLiteral(",") || point == QStringLiteral("."))
    rtl::Formats().decimalSeparator = point.at(0).toLatin1();
}
