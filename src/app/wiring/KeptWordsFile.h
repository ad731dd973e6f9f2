#pragma once

#include <QString>
#include <QStringList>

// The words of dictated phrases that were not typed, on the disk the moment they are kept: a folder of this
// run in the folder of words not typed, named by the time of its first words, and in it a text file, one
// phrase a line. Quit sets the recordings it could not wait for aside in the same folder, and the next start
// writes their words into the same file. Both are made on first use, and only the person may read them.
class KeptWordsFile
{
public:
    // `parent`: the folder of words not typed, which holds one folder a run.
    KeptWordsFile(QString parent, QString fileName);

    // Appends each phrase as a line, on the disk (synced) when this returns. Nothing, or why not every word
    // of them is in the file: a write that fails leaves the file as it was before it.
    QString append(const QStringList& phrases);
    // This run's folder, made now if it is not there yet; empty when it could not be made.
    QString folder();
    // The folder, made or not.
    QString folderPath() const { return m_folder; }
    // The folder that was to be made when folder() last failed to make one.
    QString folderNotMade() const { return m_notMade; }
    QString filePath() const;
    // Removes the folder when nothing went into it.
    void dropIfEmpty();

private:
    QString m_parent;
    QString m_fileName;
    QString m_folder;
    QString m_notMade;
};
