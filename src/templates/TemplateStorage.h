#pragma once

#include "Error.h"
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

    // Files under the data folder of AppPaths.
    TemplateStorage() = default;
    // Files in the given folder (tests).
    explicit TemplateStorage(QString directory);

    // The folder, created when missing.
    Result<QString> templatesDirectory() const;
    // Saves the template over its file only while the file holds the bytes the template was read from
    // (`readDigest`, as a load gave it in readDigests(); empty for a template read from no file) or the bytes
    // this store last wrote for it. A file another program changed meanwhile is left as it is and the save
    // fails with ChangedOnDisk.
    Result<void> saveTemplate(const MeetingNoteTemplate& value, const QByteArray& readDigest);
    // The same, for the template as this store's last load read it.
    Result<void> saveTemplate(const MeetingNoteTemplate& value);
    // Every readable template of the folder, newest `updatedAt` first; unreadable files are skipped, left as
    // they are and named in loadProblems(). A file named after its id is that template; another file with an
    // id that is taken, or whose own file name is another file of the folder, is listed under an id of its
    // own, so that no save writes over or removes another template's file, or a skipped one. That id is made
    // from the file's name, the same at every load while the folder's names stay; reading writes nothing,
    // the id goes into the file when the template is saved.
    Result<QList<MeetingNoteTemplate>> loadTemplates();
    // The files the last load skipped, each with the reason ("<file>: <why>").
    const QStringList& loadProblems() const { return m_loadProblems; }
    // The template `id` as its file reads now, and the digest of those bytes, when they are not the ones of
    // `listedDigest` and read as a template (under the listed id); none otherwise: the same bytes, no file,
    // or one that cannot be read (the listed version stays, and a save checks the file again). Nothing is
    // written.
    std::optional<std::pair<MeetingNoteTemplate, QByteArray>> readNewerThan(const QUuid& id,
                                                                            const QByteArray& listedDigest);
    // Per template the last load listed, the digest of its file's bytes as read.
    const QHash<QUuid, QByteArray>& readDigests() const { return m_readDigests; }
    // Removes the template's file, and any file of another name it was read from; succeeds when none exists.
    // Each is removed only while it holds the bytes the template was read from (`readDigest`, as for a save)
    // or the bytes this store last wrote for it: when another program changed one, nothing is removed and the
    // delete fails with ChangedOnDisk; when one cannot be read, nothing is removed and it fails with
    // ReadFailed.
    Result<void> deleteTemplate(const MeetingNoteTemplate& value, const QByteArray& readDigest);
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
    // Whether the file at `path` holds the bytes the template `id` was read from or those this store last
    // wrote there; an error when it cannot be read.
    Result<bool> holdsKnownBytes(const QUuid& id, const QString& path, const QByteArray& readDigest) const;
    // The same for bytes already read from `path`.
    bool areKnownBytes(const QUuid& id, const QString& path, const QByteArray& bytes,
                       const QByteArray& readDigest) const;
    static QByteArray digestOf(const QByteArray& bytes);
    static Result<QByteArray> readTemplateFile(const QString& path);
    static Result<MeetingNoteTemplate> parseTemplateBytes(const QByteArray& bytes, const QString& path);

    QString m_directory;
    // Templates last listed from files not named after their id: saving or deleting the template removes
    // them, so the template neither comes back nor shows twice.
    QHash<QUuid, QStringList> m_otherFiles;
    QStringList m_loadProblems;
    QHash<QUuid, QByteArray> m_readDigests;
    // Per template, the file this store last wrote for it and the digest of those bytes.
    QHash<QUuid, std::pair<QString, QByteArray>> m_lastWritten;
    // Per template, the digests of every version this store wrote for it: a file holding one of them holds
    // the template's own words, not another program's change.
    QHash<QUuid, QSet<QByteArray>> m_ownVersions;
    static constexpr qsizetype ownVersionsKept = 4096;
};
