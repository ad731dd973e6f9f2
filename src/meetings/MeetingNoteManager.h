#pragma once

#include "dictation/MeetingTranscriptReceiver.h"

#include <QObject>

// The owner of the meeting notes. Meeting notes themselves (recording a meeting into a note, their files and
// templates) are not part of this version: no note is ever recording, so a transcript that reaches this
// manager is reported and dropped, as it is whenever no meeting note records.
class MeetingNoteManager : public QObject, public MeetingTranscriptReceiver
{
    Q_OBJECT

public:
    explicit MeetingNoteManager(QObject* parent = nullptr);

    void handleTranscriptionResult(const QString& text, const QDateTime& date) override;
};
