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

namespace {

// The text's lines without the spaces at their ends, each between line feeds: a run of whole lines is then
// found as a plain substring.
QString wholeLines(const QString& text)
{
    QString normalized = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QChar lineBreak : {QChar(u'\r'), QChar(0x2028), QChar(0x2029)})
        normalized.replace(lineBreak, u'\n');
    QString lines = QStringLiteral("\n");
    for (const QString& line : normalized.split(u'\n'))
        lines += line.trimmed() + u'\n';
    return lines;
}

} // namespace

QString MeetingTexts::answerKeepingNotes(const QString& answer, const QString& notes)
{
    // Blank lines around the notes are no part of them; inside them they are, as any other line.
    if (notes.trimmed().isEmpty() || wholeLines(answer).contains(wholeLines(notes.trimmed())))
        return answer;
    return answer + QStringLiteral("\n\n---\n\n## ") + earlierNotesHeading() + QStringLiteral("\n\n") + notes;
}
