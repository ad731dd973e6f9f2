#pragma once

#include "pasteboard/Pasteboard.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QStringList>

// Reads an X11 selection the way a pasting program does, over a connection of its own, with one time limit
// for the whole read: the owner is asked for its format list, then for the text formats, then for the others
// in the order it offers them. The plain text is kept as "text/plain", and every other format with a MIME
// name (other names of the plain text among them) under its own name. A format the owner does not hand over
// in time, or that is larger than kMaxFormatBytes, is left out and named in `leftOut`. Blocking: run it on a
// worker thread.
class X11SelectionReader
{
public:
    static constexpr qsizetype kMaxFormatBytes = 16 * 1024 * 1024;

    struct Result
    {
        ClipboardSnapshot snapshot;
        QStringList leftOut;
        // False when the X server could not be reached.
        bool connected = false;
    };

    // `selection` is "CLIPBOARD" or "PRIMARY"; `textOnly` reads the plain text alone. An empty
    // `displayName` uses DISPLAY.
    static Result read(const QByteArray& displayName, const QByteArray& selection, bool textOnly,
                       QDeadlineTimer deadline);
};
