#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates and lengths as the meeting notes show them, in the user's language.
class MeetingTexts
{
public:
    // "Meeting on Mar 14, 2025 at 9:26 AM" (medium date, short time).
    static QString meetingTitle(const QDateTime& when, const QLocale& locale = QLocale());
    static QString mediumDate(const QDate& date, const QLocale& locale = QLocale());
    // Hours and minutes in the abbreviated style ("1h 30m"); seconds are not shown. Empty for a
    // length that is not a finite number of seconds.
    static QString duration(double seconds, const QLocale& locale = QLocale());
    // A template's answer as it goes into a note whose notes it replaces: the notes the person had are kept
    // below it, under a heading of their own, unless there were none or the answer holds them whole, line
    // for line (each of their lines a whole line of the answer, in their order; spaces at a line's ends and
    // blank lines around the notes do not count). Words that only appear inside the answer's lines ("ok" in
    // "book") do not make them held.
    static QString answerKeepingNotes(const QString& answer, const QString& notes);
    static QString earlierNotesHeading();
};
