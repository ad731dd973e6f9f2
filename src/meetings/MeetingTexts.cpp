#include "meetings/MeetingTexts.h"

#include <QCoreApplication>

#include <cmath>

QString MeetingTexts::mediumDate(const QDate& date, const QLocale& locale)
{
    // Qt knows long and short dates only; the medium style abbreviates the month and keeps the year.
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    format.remove(QLatin1String("dddd, "));
    format.remove(QLatin1String("dddd "));
    format.remove(QLatin1String("dddd"));
    return locale.toString(date, format.trimmed());
}

QString MeetingTexts::meetingTitle(const QDateTime& when, const QLocale& locale)
{
    const QDateTime local = when.toLocalTime();
    return QCoreApplication::translate("MeetingTexts", "Meeting on %1 at %2")
        .arg(mediumDate(local.date(), locale), locale.toString(local.time(), QLocale::ShortFormat));
}

QString MeetingTexts::duration(double seconds, const QLocale& locale)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e12)
        return {};
    const qint64 minutesTotal = qint64(seconds) / 60;
    const qint64 hours = minutesTotal / 60;
    const qint64 minutes = minutesTotal % 60;
    const QString h = QCoreApplication::translate("MeetingTexts", "%1h").arg(locale.toString(hours));
    const QString m = QCoreApplication::translate("MeetingTexts", "%1m").arg(locale.toString(minutes));
    if (hours > 0 && minutes > 0)
        return h + u' ' + m;
    if (hours > 0)
        return h;
    return m;
}
