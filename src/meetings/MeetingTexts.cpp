#include "meetings/MeetingTexts.h"

#include "ui/Dates.h"

#include <QCoreApplication>

#include <cmath>

QString MeetingTexts::mediumDate(const QDate& date, const QLocale& locale)
{
    return Dates::medium(date, locale);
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

QString MeetingTexts::earlierNotesHeading()
{
    return QCoreApplication::translate("MeetingTexts", "Notes before the template");
}

QString MeetingTexts::answerKeepingNotes(const QString& answer, const QString& notes)
{
    if (notes.trimmed().isEmpty() || answer.contains(notes))
        return answer;
    return answer + QStringLiteral("\n\n---\n\n## ") + earlierNotesHeading() + QStringLiteral("\n\n") + notes;
}
