/*
 * Records calls to the inserter, meeting and speed interfaces in two forms: a short text line in
 * the common journal for order, and values in the receiver's own fields for detail. The receivers
 * hold the journal by reference, so it must outlive them.
 */
#pragma once

#include "dictation/MeetingTranscriptReceiver.h"
#include "dictation/SpeakingSpeedRecorder.h"
#include "dictation/TranscriptInserter.h"

#include <QStringList>

#include <functional>

// Stand-ins for the three consumers of routed transcripts. They write into one shared journal, so a test can
// check both what each received and in which order.
struct ReceiverJournal
{
    QStringList entries;
};

struct RecordingInserter : TranscriptInserter
{
    explicit RecordingInserter(ReceiverJournal& journal)
        : journal(journal)
    {}
    // Temporary and final texts both go into `inserted`; only the journal tells them apart, as in
    // "insert(hi,final)".
    void processTranscription(const QString& text, bool isFinal) override
    {
        journal.entries.append(QStringLiteral("insert(") + text + (isFinal ? u",final)" : u",temporary)"));
        inserted.append(text);
        // Runs after the text is recorded, so a callback that causes further journal entries finds
        // them placed behind this one.
        if (onInsert)
            onInsert();
    }
    void resetAllState() override
    {
        journal.entries.append(QStringLiteral("reset"));
        ++resets;
    }
    ReceiverJournal& journal;
    QStringList inserted;
    std::function<void()> onInsert;
    int resets = 0;
};

struct RecordingMeetingNotes : MeetingTranscriptReceiver
{
    explicit RecordingMeetingNotes(ReceiverJournal& journal)
        : journal(journal)
    {}
    // The journal line carries the text alone. `received` and `recordings` grow together, so the
    // same index in both belongs to one call.
    void handleTranscriptionResult(const QString& text, const QDateTime& date,
                                   const std::optional<RecordingOrigin>& recording) override
    {
        journal.entries.append(QStringLiteral("meeting(") + text + u')');
        received.append({text, date});
        recordings.append(recording);
    }
    ReceiverJournal& journal;
    QList<QPair<QString, QDateTime>> received;
    QList<std::optional<RecordingOrigin>> recordings;
};

struct RecordingSpeedMetrics : SpeakingSpeedRecorder
{
    explicit RecordingSpeedMetrics(ReceiverJournal& journal)
        : journal(journal)
    {}
    // The journal shows just the word count, as in "speed(12)"; check the duration through
    // `sessions`.
    void recordSession(const SpeakingSession& session) override
    {
        journal.entries.append(QStringLiteral("speed(") + QString::number(session.wordCount) + u')');
        sessions.append({session.durationSeconds, session.wordCount});
    }
    ReceiverJournal& journal;
    QList<QPair<double, int>> sessions;
};
