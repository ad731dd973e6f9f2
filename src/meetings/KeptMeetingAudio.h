#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The last words of meetings that could not be transcribed before the program ended, kept as audio in the
// data folder until the next start transcribes them into their notes. Each kept tail is a folder of its own
// holding its note's id ("note-id") and its recordings in the order they were said ("001.wav", ...).
class KeptMeetingAudio
{
public:
    struct Tail
    {
        QString folder;
        QString noteId;
        QStringList files; // in the order said
    };

    explicit KeptMeetingAudio(QString folder);
    // <data>/Talvo/MeetingAudio
    static QString defaultFolder();

    // A new, empty tail folder for the note's recordings, or nothing when it cannot be made.
    QString prepare(const QString& noteId) const;
    // The tails kept, oldest first; folders without a readable note id are left alone.
    QList<Tail> tails() const;
    // Removes a tail's folder once its recordings have been taken.
    static void remove(const Tail& tail);

private:
    QString m_folder;
};
