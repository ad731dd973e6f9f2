/*
 * Routes each transcript, on the handler's own thread, to up to three receivers in a fixed order:
 * speaking-speed statistics, meeting notes, then text insertion. A call from another thread posts
 * itself again with copied arguments and returns at once. The receiver pointers are optional and
 * tested before use. The first timestamped transcript sets m_currentSessionStartTime, and
 * startSession clears it together with the insertion state, which is how endSession can tell
 * whether a timestamped transcript has arrived since the last reset.
 */
#include "dictation/TranscriptionResultHandler.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/MeetingTranscriptReceiver.h"
#include "dictation/SpeakingSpeedRecorder.h"
#include "dictation/TranscriptInserter.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"

#include <QThread>

TALVO_LOGGING_CATEGORY(lcTranscriptionResultHandler, "TranscriptionResultHandler")

namespace {

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

QString kind(bool temporary)
{
    return temporary ? QStringLiteral("temporary") : QStringLiteral("final");
}

void console(const QString& line)
{
    Log::console(lcTranscriptionResultHandler(), line);
}

void userContent(const QString& line)
{
    Log::userContent(lcTranscriptionResultHandler(), line);
}

} // namespace

TranscriptionResultHandler::TranscriptionResultHandler(QObject* parent)
    : QObject(parent)
{}

void TranscriptionResultHandler::setMeetingNoteManager(MeetingTranscriptReceiver* manager)
{
    m_meetingNoteManager = manager;
    console(
        QStringLiteral("📝 TranscriptionResultHandler: MeetingNoteManager has been set: ") +
        (manager ? QStringLiteral("0x") + QString::number(quintptr(manager), 16) : QStringLiteral("nil")));
}

void TranscriptionResultHandler::setMeetingMode(bool enabled)
{
    m_isInMeetingMode = enabled;
    console(QStringLiteral("📝 TranscriptionResultHandler: Meeting mode set to ") +
            (enabled ? QStringLiteral("true") : QStringLiteral("false")));
    // Only entering the mode looks for the receiver, and the check merely logs: the mode is on
    // either way.
    if (!enabled)
        return;
    if (m_meetingNoteManager)
        console(QStringLiteral("📝 TranscriptionResultHandler: We have a valid MeetingNoteManager reference "
                               "when entering meeting mode"));
    else
        console(QStringLiteral(
            "⚠️ TranscriptionResultHandler: NO MEETING NOTE MANAGER when entering meeting mode!"));
}

int TranscriptionResultHandler::wordCount(const QString& text)
{
    // Splits on the space character alone, so "one  two\nthree" counts as 2: the doubled space
    // adds nothing and the newline does not separate.
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

bool TranscriptionResultHandler::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

void TranscriptionResultHandler::processTranscription(const QString& text,
                                                      const std::optional<QDateTime>& timestamp,
                                                      bool temporary, std::optional<double> speakingDuration,
                                                      const std::optional<RecordingOrigin>& recording)
{
    if (!onOwnThread()) {
        // The lambda holds copies, since the caller's references may be gone when it runs. With
        // this object as the context, Qt drops the queued call if the handler is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, text, timestamp, temporary, speakingDuration, recording] {
                processTranscription(text, timestamp, temporary, speakingDuration, recording);
            },
            Qt::QueuedConnection);
        return;
    }

    userContent(QStringLiteral("🔤 TranscriptionResultHandler: Processing ") + kind(temporary) +
                QStringLiteral(" text: ") + quoted(text));
    const int words = wordCount(text);
    // A recording's own flag takes precedence; the current mode is only the fallback for callers
    // that pass no recording.
    const bool inMeeting = recording ? recording->meeting : m_isInMeetingMode;

    // Without a timestamp the session start, the statistics and the notes are all skipped, and the
    // text can only reach the insertion below.
    if (timestamp) {
        if (!m_currentSessionStartTime)
            m_currentSessionStartTime = *timestamp;
        // Interim text of the local model goes no further than the insertion, which keeps words
        // that a later transcript replaces out of the statistics and the notes.
        const bool localInterim = temporary && UserDefaults::shared().get(DefaultsKeys::useLocalWhisperModel);
        if (!localInterim) {
            const double duration =
                speakingDuration.value_or(double(timestamp->msecsTo(Scheduler::shared().now())) / 1000.0);
            // The lower bound also drops a negative duration, which a timestamp later than now
            // would give. Six words over 2.4 s are recorded; one word over 0.2 s is not.
            if (duration >= 0.3 && words > 0 && m_speedMetrics)
                m_speedMetrics->recordSession(
                    SpeakingSession{.durationSeconds = duration, .wordCount = words});

            if (inMeeting && m_meetingNoteManager) {
                userContent(
                    QStringLiteral(
                        "🟠 TranscriptionResultHandler: Sending transcription to MeetingNoteManager in "
                        "meeting mode: ") +
                    quoted(text));
                console(QStringLiteral("🟠 TranscriptionResultHandler: Calling "
                                       "meetingNoteManager.handleTranscriptionResult on main "
                                       "thread"));
                m_meetingNoteManager->handleTranscriptionResult(text, *timestamp, recording);
                console(QStringLiteral("🟠 TranscriptionResultHandler: Successfully called "
                                       "meetingNoteManager.handleTranscriptionResult"));
            } else if (inMeeting) {
                console(
                    QStringLiteral("⚠️ CRITICAL ERROR: TranscriptionResultHandler: MeetingNoteManager "
                                   "is nil in meeting mode!"));
            } else if (m_meetingNoteManager) {
                userContent(QStringLiteral("📝 TranscriptionResultHandler: Sending transcription to "
                                           "MeetingNoteManager: ") +
                            quoted(text));
                m_meetingNoteManager->handleTranscriptionResult(text, *timestamp, recording);
            } else {
                console(QStringLiteral("⚠️ TranscriptionResultHandler: MeetingNoteManager is nil, can't "
                                       "send transcription"));
            }
        }
    }

    // The same inMeeting as above is used, so a meeting's words stay out of the focused field even
    // when the mode has changed since they were spoken.
    if (inMeeting) {
        console(QStringLiteral(
            "📝 TranscriptionResultHandler: In meeting mode, skipping text insertion into text field"));
        return;
    }
    userContent(QStringLiteral("📲 TranscriptionResultHandler: Inserting ") + kind(temporary) +
                QStringLiteral(" text: ") + quoted(text));
    insert(text, !temporary, recording);
}

void TranscriptionResultHandler::insert(const QString& text, bool isFinal,
                                        const std::optional<RecordingOrigin>& recording)
{
    const QString language = UserDefaults::shared().get(DefaultsKeys::selectedLanguage);
    console(QStringLiteral("🔤 Calling TextInsertionService to insert ") + kind(!isFinal) +
            QStringLiteral(" text with language: ") + language);
    if (m_textInsertion) {
        // Set before the text is handed over, because it applies to the transcripts given from
        // then on; 0 clears the recording left by an earlier call.
        m_textInsertion->setPhraseRecording(recording ? recording->id : 0);
        m_textInsertion->processTranscription(text, isFinal);
    }
}

void TranscriptionResultHandler::processAccumulatedText(const QString& text)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(
            this, [this, text] { processAccumulatedText(text); }, Qt::QueuedConnection);
        return;
    }
    // Accumulated text comes without a recording, so the current mode decides about insertion. The
    // meeting notes get the text in either mode, stamped with the present time.
    if (!m_isInMeetingMode)
        insert(text, true);
    if (m_meetingNoteManager)
        m_meetingNoteManager->handleTranscriptionResult(text, Scheduler::shared().now());
    // Must come last: it clears the insertion state that insert has just worked with, so only the
    // text after this one begins afresh.
    startSession();
}

void TranscriptionResultHandler::startSession()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(
            this, [this] { startSession(); }, Qt::QueuedConnection);
        return;
    }
    m_currentSessionStartTime.reset();
    if (m_textInsertion)
        m_textInsertion->resetAllState();
}

void TranscriptionResultHandler::endSession()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(
            this, [this] { endSession(); }, Qt::QueuedConnection);
        return;
    }
    // With no timestamped transcript since the last reset there is nothing to close, so repeated
    // silences do not reset the insertion again.
    if (m_currentSessionStartTime)
        startSession();
}

void TranscriptionResultHandler::endSessionOfSegment(const std::optional<RecordingOrigin>& recording)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(
            this, [this, recording] { endSessionOfSegment(recording); }, Qt::QueuedConnection);
        return;
    }
    if (recording ? recording->meeting : m_isInMeetingMode)
        return;
    // Unlike endSession this does not look at m_currentSessionStartTime, so a segment that had no
    // words resets the insertion as well.
    startSession();
}
