/*
 * Builds the medium date by editing the locale's long format pattern.
 */
#include "ui/Dates.h"

QString Dates::medium(const QDate& date, const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    // Longest pattern first, or the comma of "dddd, " would stay behind.
    format.remove(QLatin1String("dddd, "));
    format.remove(QLatin1String("dddd "));
    format.remove(QLatin1String("dddd"));
    return locale.toString(date, format.trimmed());
}
