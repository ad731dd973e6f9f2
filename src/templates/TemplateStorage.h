#pragma once

#include "Error.h"
#include "notes/ItemFileKeeper.h"
#include "templates/MeetingNoteTemplate.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <utility>

// The store of user templates: one Markdown file per template, "template-<UUID>.md", in "Talvo/Templates"
// under the data folder, with a front-matter block, the meeting context and the sections. Every call is
// synchronous and runs on the caller's thread; writes are atomic.
//
// Texts are escaped so that whatever the user typed reads back the same: a backslash is written as "\\", a
// line feed as "\n" and a carriage return as "\r"; other line breaks become line feeds. Files written before
// backslashes were escaped read back as before, except for a doubled backslash.
class TemplateStorage
{
public:
    static inline const QString templatesDirectoryName = QStringLiteral("Templates");
    static inline const QString fileExtension = QStringLiteral("md");

    enum ErrorCode
    {
        NoDataFolder = 1,
        FolderUnavailable = 2,
        MissingMetadata = 3,
        WriteFailed = 4,
        ReadFailed = 5,
        RemoveFailed = 6,
        // Another program changed the template's file since it was read: nothing was written.
        ChangedOnDisk = 7,
        // Another program changed the template's file: it was left as it is, and the version edited here was
        // stored beside it as a new template.
        KeptAsNewTemplate = 8,
    };

    // Who read a template's values: each reader (a list's model) takes one from newReader() when it is made.
    // A reader made later never gets the number of one gone before it, so it never takes that one's saves
    // for its own, wherever in memory it lives.
    using Reader = quint64;
    static Reader newReader();

    // Files under the data folder of AppPaths.
    TemplateStorage() = default;
    // Files in the given folder (tests).
    explicit TemplateStorage(QString directory);

    // The folder, created when missing.
    Result<QString> templatesDirectory() const;
    // Saves the template over its file only while the file holds the version its values were read from
    // (`readDigest`, as a load gave it in readDigests() or a save in shownDigest(); empty for a template read
    // from no file) or one this store wrote for it in this run, as the store's keeper of item files rules it.
    // A file another program changed meanwhile is left as it is and the save fails with ChangedOnDisk.
    //
    // `reader` names the object (a list's model) the values were read by: each knows only the versions it
    // read or wrote, so that another page's save is news to it, not its own. 0 is the store's own load.
    Result<void> saveTemplate(const MeetingNoteTemplate& value, const QByteArray& readDigest,
                              Reader reader = 0);
    // The same, for the template as this store's last load read it.
    Result<void> saveTemplate(const MeetingNoteTemplate& value);
    // A save of `edited` found its file changed by another program (ChangedOnDisk): the edit is stored as
    // the new template `kept` beside it, and from then on that file is the other program's to `reader`:
    // no look writes to it, not even when it holds an earlier save of this run again.
    Result<void> keepBeside(const MeetingNoteTemplate& edited, const MeetingNoteTemplate& kept,
                            Reader reader = 0);
    // Every readable template of the folder, newest `updatedAt` first; unreadable files are skipped, left as
    // they are and named in loadProblems(). A file named after its id is that template; another file with an
    // id that is taken, or whose own file name is another file of the folder, is listed under an id of its
    // own, so that no save writes over or removes another template's file, or a skipped one. That id is made
    // from the file's name, the same at every load while the folder's names stay; reading writes nothing,
    // the id goes into the file when the template is saved.
    Result<QList<MeetingNoteTemplate>> loadTemplates(Reader reader = 0);
    // The files the last load skipped, each with the reason ("<file>: <why>").
    const QStringList& loadProblems() const { return m_loadProblems; }
    // The template `id` opened (again): its file as it reads now, and the digest of those bytes, when another
    // program changed it since its values were read (`listedDigest`; empty: since this store last read or
    // wrote it) and it holds no version this store wrote in this run; none otherwise: the same bytes, an
    // earlier version of Talvo's own, no file, or one that cannot be read (the values held stay, and a save
    // checks the file again). Nothing is written. While a page holds edits of the template (`editsHeld`),
    // nothing is taken: they were made on the values read.
    std::optional<std::pair<MeetingNoteTemplate, QByteArray>>
    readNewerThan(const QUuid& id, const QByteArray& listedDigest, Reader reader = 0, bool editsHeld = false);
    // The template's file looked at once more when the person leaves the template (or at quit), its values
    // read from `shownDigest`: over an earlier version this store wrote (a sync tool's late echo) `value` is
    // written again (true); another program's change is returned to be taken whole, with no copy; otherwise
    // nothing is written.
    struct Looked
    {
        bool rewritten = false;
        // The file holds `value`: written again, or found holding the version of `shownDigest`.
        bool holdsShown = false;
        std::optional<std::pair<MeetingNoteTemplate, QByteArray>> theirs;
    };
    Result<Looked> lookAgain(const MeetingNoteTemplate& value, const QByteArray& shownDigest,
                             Reader reader = 0);
    // Whether bytes of `digest` are an earlier save of `reader`'s, not the version its values stand for
    // (`shownDigest`): a sync tool's late echo, which the look on leaving writes over again, and which a
    // listing does not take for the template's values.
    bool isEarlierSave(const QUuid& id, const QByteArray& digest, const QByteArray& shownDigest,
                       Reader reader = 0) const;
    // The digest of the version this store last read or wrote for the template, for `reader`.
    QByteArray shownDigest(const QUuid& id, Reader reader = 0) const;
    // Per template the last load listed, the digest of its file's bytes as read.
    const QHash<QUuid, QByteArray>& readDigests() const { return m_readDigests; }
    // Removes the template's file, and any file of another name it was read from; succeeds when none exists.
    // Each is removed only while it holds the bytes the template was read from (`readDigest`, as for a save)
    // or the bytes this store last wrote for it: when another program changed one, nothing is removed and the
    // delete fails with ChangedOnDisk; when one cannot be read, nothing is removed and it fails with
    // ReadFailed.
    Result<void> deleteTemplate(const MeetingNoteTemplate& value, const QByteArray& readDigest,
                                Reader reader = 0);
    // The same, for the template as this store's last load read it.
    Result<void> deleteTemplate(const MeetingNoteTemplate& value);

    static QString fileName(const QUuid& id);
    static QString serializeTemplate(const MeetingNoteTemplate& value);
    // The file `current` (its bytes now; none: serializeTemplate) holding `value`: only the template's own
    // lines whose values changed (id, name, emoji, the dates, the context, a section's title or description)
    // change, where they stand; a removed section takes its item with it, a new one goes after the one before
    // it. Other front-matter keys and their order, comments, other keys, sections without a title, the text
    // after the sections, the line ends and a byte-order mark stay.
    static QByteArray rewrittenTemplate(const QByteArray* current, const MeetingNoteTemplate& value);
    static Result<MeetingNoteTemplate> parseTemplateText(const QString& text);
    static Result<MeetingNoteTemplate> parseTemplateFile(const QString& path);

    struct FrontMatter
    {
        QHash<QString, QString> keys;
        QString body;
    };
    static FrontMatter parseFrontMatter(const QString& text);
    static std::optional<QString> extractSectionsBlock(const QString& text);
    static QList<TemplateSection> parseSections(const QString& text);

    static QString escape(const QString& value);
    static QString unescape(const QString& value);
    // Lines split at every line-break character; a carriage return and line feed pair is one break.
    static QStringList splitLines(const QString& text);

private:
    Result<void> removeFile(const QString& path) const;
    // Whether the file at `path` holds the version the template's values were read from or one this store
    // wrote; an error when it cannot be read.
    Result<bool> holdsKnownBytes(const QUuid& id, const QString& path, const QByteArray& readDigest,
                                 Reader reader) const;
    // The file a save starts from: the template's own, else one of another name it was read from; empty
    // when neither is a regular file.
    QString sourceOf(const QUuid& id, const QString& path) const;
    ItemFileKeeper::Ticket ticketOf(const QString& key, const QByteArray& basis) const;
    static QString keyOf(const QUuid& id, Reader reader)
    {
        return QString::number(reader) + u'/' + MeetingNoteTemplate::idText(id);
    }
    static QByteArray digestOf(const QByteArray& bytes);
    static Result<QByteArray> readTemplateFile(const QString& path);
    static Result<MeetingNoteTemplate> parseTemplateBytes(const QByteArray& bytes, const QString& path);

    QString m_directory;
    // Templates last listed from files not named after their id: saving or deleting the template removes
    // them, so the template neither comes back nor shows twice.
    QHash<QUuid, QStringList> m_otherFiles;
    QStringList m_loadProblems;
    QHash<QUuid, QByteArray> m_readDigests;
    // What the store knows of its template files, and the rule every read, save and look follows.
    ItemFileKeeper m_files;
};
