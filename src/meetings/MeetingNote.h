#pragma once

#include "Error.h"
#include "meetings/MeetingNoteData.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class MeetingNote;
class MeetingNoteStorage;
using MeetingNotePtr = std::shared_ptr<MeetingNote>;

// A note that also keeps the transcript of a recorded meeting, a summary, the chosen template, the meeting's
// length and its attendees. Lives on the main thread; every save hands a snapshot to the storage's writer,
// which writes the newest state of the note last.
class MeetingNote : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt NOTIFY updatedAtChanged)

public:
    // A new note with a fresh id; `storage` (may be null) is where it saves itself.
    static MeetingNotePtr create(const QString& title, const QString& content, const QDateTime& createdAt,
                                 const QDateTime& updatedAt, MeetingNoteStorage* storage);
    // A note read from its file.
    static MeetingNotePtr fromStorage(const MeetingNoteData& data, const QString& fileName,
                                      MeetingNoteStorage* storage);

    QString id() const { return m_data.id; }
    QString title() const { return m_data.title; }
    QString content() const { return m_data.content; }
    QString transcript() const { return m_data.transcript; }
    QString summary() const { return m_data.summary; }
    QDateTime createdAt() const { return m_data.createdAt; }
    QDateTime updatedAt() const { return m_data.updatedAt; }
    double meetingDuration() const { return m_data.meetingDuration; }
    QStringList attendees() const { return m_data.attendees; }
    std::optional<QString> templateId() const { return m_data.templateId; }
    std::optional<QString> lastSavedFilename() const { return m_lastSavedFilename; }
    bool isRecording() const { return m_isRecording; }
    void setLastSavedFilename(const QString& fileName) { m_lastSavedFilename = fileName; }
    MeetingNoteData snapshot() const { return m_data; }

    void setIsRecording(bool recording);
    void setTemplateId(const std::optional<QString>& templateId);
    void setUpdatedAt(const QDateTime& date);
    void setSummary(const QString& summary);
    void setTranscript(const QString& transcript);

    // Sets the content, stamps the note and saves it.
    void updateContent(const QString& content);
    // A different title replaces the old one, stamps the note and saves it; the same title does nothing.
    void updateTitle(const QString& title);
    // Appends one transcribed passage after an empty line, stamps the note and saves it.
    void addTranscript(const QString& text);
    // Hands the current state to the writer and returns at once; a failure is logged and announced.
    virtual void save();

Q_SIGNALS:
    void titleChanged();
    void contentChanged();
    void transcriptChanged();
    void summaryChanged();
    void isRecordingChanged();
    void templateIdChanged();
    void updatedAtChanged();
    void saved(const QString& fileName);
    void saveFailed(const Error& error);

protected:
    MeetingNote(MeetingNoteData data, MeetingNoteStorage* storage);

private:
    MeetingNoteData m_data;
    std::optional<QString> m_lastSavedFilename;
    bool m_isRecording = false;
    MeetingNoteStorage* m_storage = nullptr;
};
