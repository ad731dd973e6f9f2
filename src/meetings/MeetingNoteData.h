#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The state of one meeting note at one moment: what a save writes and what a load reads.
struct MeetingNoteData
{
    QString id;
    QString title;
    QString content;
    QString transcript;
    QString summary;
    QDateTime createdAt;
    QDateTime updatedAt;
    double meetingDuration = 0;
    QStringList attendees;
    std::optional<QString> templateId;

    friend bool operator==(const MeetingNoteData&, const MeetingNoteData&) = default;
};
