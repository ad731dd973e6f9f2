#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The recordings of meetings whose words are not in their notes yet, kept as audio in the data folder until
// they are: a meeting's recording as it is made (so that a crash loses none of it), and the last words quit
// could not wait for. The next start transcribes them into their notes. Each kept tail is a folder of its own
// holding its note's id ("note-id") and its recordings, whose names sort in the order they were said.
class KeptMeetingAudio
{
public:
    struct Tail
    {
        QString folder;
        QString noteId;
        QStringList files; // in the order said
        // A start found the notes folder absent, unreadable or empty while these words waited: the folder
        // there now may have been made again since (by a welcome note), so a note missing from it is not
        // known to be gone.
        bool notesFolderWasOutOfReach = false;
    };

    explicit KeptMeetingAudio(QString folder);
    // <data>/Talvo/MeetingAudio
    static QString defaultFolder();

    // A new, empty tail folder for the note's recordings, or nothing when it cannot be made. The note's id is
    // in place before the folder is returned, so a crash leaves no recording without it.
    QString prepare(const QString& noteId) const;
    // The tails kept, oldest first; folders without a readable note id are left alone.
    QList<Tail> tails() const;
    // The tail's words go to another note from now on: the note id in `folder` is replaced whole by
    // `noteId`, so that a crash at any moment leaves one of the two ids there, never part of one.
    static bool setNoteId(const QString& folder, const QString& noteId);
    // Removes a tail's folder once its recordings have been taken.
    static void remove(const Tail& tail);
    static bool markNotesFolderOutOfReach(const Tail& tail);
    // A recording cut off by a crash has the length of its samples in its header still unwritten: it is
    // written from the file's size, so the file reads whole.
    static void finishCutOffRecording(const QString& file);

private:
    QString m_folder;
};
