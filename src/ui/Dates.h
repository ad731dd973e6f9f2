#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

// Dates as the screens show them.
namespace Dates {

// The medium style, which Qt does not have: the locale's long date with the month abbreviated and without
// the day of the week ("Mar 14, 2025").
QString medium(const QDate& date, const QLocale& locale = QLocale());

} // namespace Dates
