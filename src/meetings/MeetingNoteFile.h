#pragma once

#include "meetings/MeetingNoteData.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The text form of a meeting note: a front-matter block of single-line keys, the content, then optional
// "## Transcript" and "## Summary" sections. Pure functions, no files.
class MeetingNoteFile
{
public:
    struct FrontMatter
    {
        QHash<QString, QString> values;
        QString body;
    };
    struct Sections
    {
        QString content;
        QString transcript;
        QString summary;
    };

    static QByteArray serialize(const MeetingNoteData& data);
    // `data` written over `current`, the bytes of the file the note was read from: only what reads
    // differently from `data` is changed. Other keys and their order, the line ends, a byte-order mark and
    // text the note does not hold stay as they are; `fileStem` is the name the bytes are written under.
    static QByteArray rewritten(const QByteArray& current, const MeetingNoteData& data,
                                const QString& fileStem);

    // Reads a note's text. `fileStem` is the file's name without ".md": it becomes the id when the front
    // matter has no usable one and the stem is itself a usable id; otherwise a fresh id is made.
    static MeetingNoteData parse(const QString& text, const QString& fileStem, const QDateTime& now);

    // A first line "---" opens front matter only when the lines up to the next "---" read as keys;
    // otherwise (a Markdown rule, a journal's dividers) the whole text is the body.
    static FrontMatter parseFrontMatter(const QString& text);
    // Heading lines of a section that is not present stay in the text before them.
    static Sections parseSections(const QString& body, bool transcriptPresent = true,
                                  bool summaryPresent = true);

    // Splits at every line-break character (LF, VT, FF, CR, NEL, LS, PS); CR LF gives two breaks.
    static QStringList splitLines(const QString& text);
    static bool isLineBreak(QChar c);

    // An id is used in a file name, so only a UUID text is accepted.
    static bool isUsableId(const QString& id);
    static QString newId();

    static QString formatDate(const QDateTime& date);
    // The shortest text that reads back to the same value, always with a fraction ("0.0", "90.5").
    static QString formatDuration(double seconds);
    // C-locale strtod syntax (hex, inf and nan included); the whole text must be a number, else 0.
    static double parseDuration(const QString& text);
};
