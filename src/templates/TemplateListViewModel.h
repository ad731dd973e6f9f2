#pragma once

#include "Error.h"

#include "templates/MeetingNoteTemplate.h"
#include "templates/TemplateStorage.h"
#include <QStringList>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class Scheduler;

// The model behind every view that lists, picks or edits meeting-note templates: the user's stored templates,
// the built-in ones, the selection and whether a new template is being written. Each owner makes its own
// instance, which loads the stored templates once, when it is made.
//
// Create, update, rename and delete return their outcome. A failed one leaves the list as the files are (a
// template that could not be stored is not listed, one that could not be deleted stays) and logs one console
// line starting with "Error"; the caller shows the error to the user.
class TemplateListViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isCreatingNewTemplate READ isCreatingNewTemplate WRITE setCreatingNewTemplate NOTIFY
                   isCreatingNewTemplateChanged)

public:
    TemplateListViewModel(TemplateStorage& storage, Scheduler& scheduler, QObject* parent = nullptr);
    // The model goes with its page, and at quit with every page before the services: the template shown and
    // every template written here in this run are looked at once more, as when the person leaves one.
    ~TemplateListViewModel() override;

    bool isCreatingNewTemplate() const { return m_isCreatingNewTemplate; }
    void setCreatingNewTemplate(bool creating);

    // The stored (user) templates, newest first after loading; created ones go in front, changed ones keep
    // their place.
    const QList<MeetingNoteTemplate>& templates() const { return m_templates; }
    void setTemplates(QList<MeetingNoteTemplate> templates);

    const std::optional<MeetingNoteTemplate>& selectedTemplate() const { return m_selectedTemplate; }
    void setSelectedTemplate(std::optional<MeetingNoteTemplate> selection);

    // The built-in templates, then any other system template of `templates` by name.
    QList<MeetingNoteTemplate> systemTemplates() const;
    // The templates of `templates` that are not system templates, in list order.
    QList<MeetingNoteTemplate> userTemplates() const;

    // The error of the last load, when the store could not be listed (the list then holds two fallbacks).
    const std::optional<Error>& loadError() const { return m_loadError; }
    // The template files the last load could not read (not listed, kept as they are), each with the reason.
    const QStringList& loadProblems() const { return m_loadProblems; }

    void loadTemplates();
    // The new template, first in the list, or the reason it could not be stored.
    Result<MeetingNoteTemplate> createTemplate(const QString& name, const QString& emoji,
                                               const QString& context,
                                               const QList<TemplateSection>& sections);
    // The stored copy (stamped now), nothing when no listed template has that id (the template shown is
    // stored and listed again even when a load found its file gone), or the reason it failed.
    Result<std::optional<MeetingNoteTemplate>> updateTemplate(const MeetingNoteTemplate& value);
    // The page that shows this model's selection answers whether it holds edits of the template `id` that are
    // not saved yet.
    void setEditsHeldBy(std::function<bool(const QUuid& id)> holds) { m_editsHeld = std::move(holds); }
    // Like update with a new name; nothing for system templates. A rename is no edit: the template's file as
    // it is now is taken first, as opening it would, unless a page holds edits of it.
    Result<std::optional<MeetingNoteTemplate>> renameTemplate(const MeetingNoteTemplate& value,
                                                              const QString& newName);
    Result<void> deleteTemplate(const MeetingNoteTemplate& value);
    // The one message after a save found the template's file changed by another program: that file was left
    // as it is (the template `theirs`), and the version edited here was stored as the new template `kept`.
    static QString keptAsNewTemplateMessage(const QString& theirs, const QString& kept);
    // "<name> (edited in Talvo) <local time>".
    static QString keptName(const QString& name, const QDateTime& at);
    // Why a delete removed nothing when another program had changed the template's file: the list then holds
    // the newer file.
    static QString changedOnDiskDeleteMessage();
    static bool isChangedOnDisk(const Error& error);
    // A save found the file changed by another program and stored the edit as a new template, which the
    // list now holds and selects.
    static bool isKeptAsNewTemplate(const Error& error);

Q_SIGNALS:
    void isCreatingNewTemplateChanged(bool creating);
    void templatesChanged();
    void loadProblemsChanged();
    void selectedTemplateChanged();
    // Another program changed the file of `original`: the version edited here is the new template `kept`,
    // selected right after this.
    void keptBeside(const QUuid& original, const QUuid& kept);

private:
    Result<std::optional<MeetingNoteTemplate>> replaceStored(MeetingNoteTemplate copy,
                                                             const QString& failureLine);
    // Another program changed the file of the template `id`: the list takes the files as they are now; the
    // error says so in `message`.
    Error takeTheNewerFile(const QUuid& id, const QString& message);
    // Another program changed the file of `edited`: that file stays, and `edited` is stored as a new
    // template beside it, which the list takes and selects. The error says what became of both, or why the
    // edit could not be stored.
    Error keepBeside(const MeetingNoteTemplate& edited);
    // The person left the template (the selection moved on, or its page went): its file is looked at once
    // more with the values the page showed (`shown`, read from or written as `digest`), which a listing read
    // since may have left behind, as the store's keeper of item files rules it.
    void lookAgainAt(const MeetingNoteTemplate& shown, const QByteArray& digest);
    // The digest of the file version the template's shown values were read from: a selection the page
    // edits may be older than the list, which another save or delete read again meanwhile.
    QByteArray readDigestOf(const QUuid& id) const;
    qsizetype indexOf(const QUuid& id) const;
    QList<MeetingNoteTemplate> fallbackTemplates() const;

    TemplateStorage& m_storage;
    Scheduler& m_scheduler;
    const TemplateStorage::Reader m_reader = TemplateStorage::newReader();
    // The templates this model wrote in this run.
    QSet<QUuid> m_writtenHere;
    bool m_isCreatingNewTemplate = false;
    QList<MeetingNoteTemplate> m_templates;
    std::optional<MeetingNoteTemplate> m_selectedTemplate;
    std::optional<Error> m_loadError;
    QStringList m_loadProblems;
    // Per listed template, the digest of its file as this model's load read it.
    QHash<QUuid, QByteArray> m_readDigests;
    // Of the file version the selection's values were read from.
    QByteArray m_selectedDigest;
    std::function<bool(const QUuid&)> m_editsHeld;
};
