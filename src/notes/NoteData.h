#pragma once

#include <QDateTime>
#include <QString>

// The five stored values of a plain note, copied on the main thread when a save is asked for, so the
// background writer never reads a note that the main thread is changing.
struct NoteData
{
    QString id;
    QString title;
    QString content;
    QDateTime createdAt;
    QDateTime updatedAt;

    friend bool operator==(const NoteData&, const NoteData&) = default;
};
