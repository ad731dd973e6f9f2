/*
 * Keeps the list of meeting note templates and the selected one in step with their files, and
 * passes saves, renames and deletions on to the storage. Beside the values it holds digests of the
 * file versions they came from; the selection has its own digest, since it may show older values
 * than a list read again since. A save or deletion hands that digest to the storage. If the
 * storage answers that another program changed the file, the list is read again and an edit is
 * kept as a new template, while a refused deletion shows the newer file. Memory and signals follow
 * once the storage has succeeded.
 */
#include "templates/TemplateListViewModel.h"

#include "log/Log.h"
#include "notes/Note.h"

#include "scheduler/Scheduler.h"
#include "templates/BuiltInTemplates.h"
#include "templates/TemplateStorage.h"
#include <utility>

#include <algorithm>

TALVO_LOGGING_CATEGORY(lcTemplateListViewModel, "TemplateListViewModel")

TemplateListViewModel::TemplateListViewModel(TemplateStorage& storage, Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_scheduler(scheduler)
{
    // Signals sent during this first load reach nobody, as nothing can be connected yet; the owner
    // has to read the initial list, error and problems through the accessors.
    loadTemplates();
}

// Looks once more at the files of the templates saved through this model, and at the selected user
// template even if it was not saved here. The set keeps a template that is both from being looked
// at twice.
TemplateListViewModel::~TemplateListViewModel()
{
    QSet<QUuid> ids = m_writtenHere;
    if (m_selectedTemplate && !m_selectedTemplate->isSystem)
        ids.insert(m_selectedTemplate->id);
    for (const QUuid& id : std::as_const(ids)) {
        // A template deleted after being saved here still has its id in m_writtenHere; skipping
        // ids that are no longer listed keeps this last look from touching its file.
        const qsizetype index = indexOf(id);
        if (index < 0)
            continue;
        // Nothing shows the values any more: a change of another program's stays in its file, unread; only
        // a sync tool's late echo of an earlier save here is written over with the newest, as the page
        // showed it.
        const bool selected = m_selectedTemplate && m_selectedTemplate->id == id;
        // Values and digest have to come from the same source: the selection goes with
        // m_selectedDigest, a list entry with its own digest. Mixed, the storage would compare the
        // file with a version these values did not come from.
        const auto looked =
            m_storage.lookAgain(selected ? *m_selectedTemplate : m_templates[index],
                                selected ? m_selectedDigest : m_readDigests.value(id), m_reader);
        if (!looked)
            Log::console(lcTemplateListViewModel(),
                         QStringLiteral("Error looking at a template's file again: ") +
                             looked.error().message);
    }
}

void TemplateListViewModel::setCreatingNewTemplate(bool creating)
{
    if (m_isCreatingNewTemplate == creating)
        return;
    m_isCreatingNewTemplate = creating;
    Q_EMIT isCreatingNewTemplateChanged(creating);
}

void TemplateListViewModel::setTemplates(QList<MeetingNoteTemplate> templates)
{
    // An unchanged list sends no signal, so a reload that finds the same values does not make the
    // views rebuild.
    if (m_templates == templates)
        return;
    m_templates = std::move(templates);
    Q_EMIT templatesChanged();
}

// Runs in a fixed order: the look at the template being left needs the old selection and the old
// digest, so both are replaced only afterwards. That look may change the list and send
// templatesChanged while the old selection is still in place. An empty selection clears the digest
// too.
void TemplateListViewModel::setSelectedTemplate(std::optional<MeetingNoteTemplate> selection)
{
    // The template the person leaves is looked at once more: a sync tool may have put an earlier save back.
    if (m_selectedTemplate && !m_selectedTemplate->isSystem &&
        (!selection || selection->id != m_selectedTemplate->id))
        lookAgainAt(*m_selectedTemplate, m_selectedDigest);
    // The selection's values came from the file as listed when they are the listed ones; otherwise they
    // are older than the list (read again since), and keep the digest they were read with.
    if (selection) {
        const qsizetype index = indexOf(selection->id);
        // Decided before the newer file is read below, which replaces both the list entry and the
        // selection. The two stay equal there, so the answer still holds when the digest is
        // chosen.
        const bool asListed = index >= 0 && m_templates[index] == *selection;
        const bool same = m_selectedTemplate && m_selectedTemplate->id == selection->id;
        // A template opened shows its file as it is now: one another program changed since the list was
        // read is taken whole before anything is edited, so that a save compares with what was shown.
        if (asListed && !same && !selection->isSystem) {
            // Selecting the template already selected skips this, so a page with edits does not
            // have its values exchanged by a repeated selection. List entry, digest and selection
            // are replaced together; the system flag is carried over from the selection rather
            // than taken from the file.
            if (auto newer =
                    m_storage.readNewerThan(selection->id, m_readDigests.value(selection->id), m_reader)) {
                newer->first.isSystem = selection->isSystem;
                m_templates[index] = newer->first;
                m_readDigests.insert(selection->id, newer->second);
                selection = newer->first;
                Log::console(
                    lcTemplateListViewModel(),
                    QStringLiteral("Template %1 was changed by another program before it was opened; "
                                   "its newer file is shown")
                        .arg(MeetingNoteTemplate::idText(selection->id)));
                Q_EMIT templatesChanged();
            }
        }
        // The digest is left alone in one case: the same template is set again with values that
        // are not the listed ones. If the page shows version 1 and the list has since read version
        // 2, the selection keeps the digest of version 1, and a later save is compared with that.
        if (asListed || !same)
            m_selectedDigest = m_readDigests.value(selection->id);
    } else {
        m_selectedDigest.clear();
    }
    // Comes after the digest is set: a file can have a new digest while the values are equal, and
    // then the digest moves on without a signal.
    if (m_selectedTemplate == selection)
        return;
    m_selectedTemplate = std::move(selection);
    Q_EMIT selectedTemplateChanged();
}

// Built-in templates come first, in their own order and with the values from the code. Other
// listed templates with the system flag follow by name.
QList<MeetingNoteTemplate> TemplateListViewModel::systemTemplates() const
{
    QList<MeetingNoteTemplate> others;
    for (const MeetingNoteTemplate& value : m_templates) {
        if (value.isSystem && !builtInTemplateIds().contains(value.id))
            others.append(value);
    }
    // Names are compared in composed form, so an accented letter sorts the same whether stored as
    // one character or as letter plus accent. The comparison goes by code unit and heeds case:
    // "Zebra" comes before "apple". Equal names keep their list order.
    std::stable_sort(others.begin(), others.end(),
                     [](const MeetingNoteTemplate& a, const MeetingNoteTemplate& b) {
                         return a.name.normalized(QString::NormalizationForm_C) <
                                b.name.normalized(QString::NormalizationForm_C);
                     });
    return builtInTemplates() + others;
}

QList<MeetingNoteTemplate> TemplateListViewModel::userTemplates() const
{
    QList<MeetingNoteTemplate> result;
    std::copy_if(m_templates.cbegin(), m_templates.cend(), std::back_inserter(result),
                 [](const MeetingNoteTemplate& value) { return !value.isSystem; });
    return result;
}

// Reads the templates again and replaces list, digests, problems and error. The selection is not
// touched, so it may hold older values afterwards; callers that want it to follow set it
// themselves.
void TemplateListViewModel::loadTemplates()
{
    auto loaded = m_storage.loadTemplates(m_reader);
    if (!loaded) {
        // No file was read one by one, so problems from an earlier load no longer apply; the
        // signal goes out only if there were some.
        if (!std::exchange(m_loadProblems, {}).isEmpty())
            Q_EMIT loadProblemsChanged();
        m_loadError = loaded.error();
        // The fallback templates come from no file, so old digests must not outlive the list they
        // belonged to.
        m_readDigests.clear();
        Log::console(lcTemplateListViewModel(),
                     QStringLiteral("Error loading templates: ") + loaded.error().message);
        setTemplates(fallbackTemplates());
        return;
    }
    m_loadError.reset();
    // The digests from before the load are kept aside, since the loop below needs them to tell an
    // old save that came back from a real change. The storage's digests are those of the load just
    // made, so they are fetched after it.
    const QHash<QUuid, QByteArray> before = std::exchange(m_readDigests, m_storage.readDigests());
    const bool problemsChanged = m_loadProblems != m_storage.loadProblems();
    m_loadProblems = m_storage.loadProblems();
    if (problemsChanged)
        Q_EMIT loadProblemsChanged();
    for (const QString& problem : std::as_const(m_loadProblems))
        Log::console(lcTemplateListViewModel(),
                     QStringLiteral("Error reading a template file; it is not listed and kept as it is: ") +
                         problem);
    QList<MeetingNoteTemplate> templates = *loaded;
    // systemTemplates() adds the built-in ones from the code; a stored system template with the
    // same id would be a second copy in the list. A template without the system flag stays,
    // whatever its id.
    templates.removeIf([](const MeetingNoteTemplate& value) {
        return value.isSystem && builtInTemplateIds().contains(value.id);
    });
    // A file holding an earlier save of this list's (a sync tool's late echo) is not what the template is:
    // the list keeps the values of the newest save, which the look on leaving, or at quit, writes again.
    for (MeetingNoteTemplate& value : templates) {
        // Say the list saved version 1, then version 2, and the file now holds version 1 again.
        // The old digest is that of version 2, the storage recognises version 1 as an earlier
        // save, and the list keeps the values and digest of version 2. A template without an old
        // digest or old entry has nothing to keep and is taken as read.
        const auto was = before.constFind(value.id);
        const qsizetype index = indexOf(value.id);
        if (was == before.cend() || index < 0 ||
            !m_storage.isEarlierSave(value.id, m_readDigests.value(value.id), *was, m_reader))
            continue;
        value = m_templates[index];
        m_readDigests.insert(value.id, *was);
    }
    // Has to follow the loop, which finds the earlier values through indexOf() in the old
    // m_templates.
    setTemplates(std::move(templates));
}

// Stores a new user template and puts it at the top of the list. On failure the list stays as it
// was and the error is returned. The selection is not changed; the caller selects the result if it
// wants to show it.
Result<MeetingNoteTemplate> TemplateListViewModel::createTemplate(const QString& name, const QString& emoji,
                                                                  const QString& context,
                                                                  const QList<TemplateSection>& sections)
{
    const QDateTime now = m_scheduler.now();
    // The values are given by position, so this line depends on the order of the fields in
    // MeetingNoteTemplate. Both dates are the same moment.
    const MeetingNoteTemplate created{false, QUuid::createUuid(), name, emoji, context, sections, now, now};
    // The empty digest stands for "no file read before", as a new id has none.
    if (auto saved = m_storage.saveTemplate(created, QByteArray(), m_reader); !saved) {
        Log::console(lcTemplateListViewModel(),
                     QStringLiteral("Error saving new template: ") + saved.error().message);
        return std::unexpected(saved.error());
    }
    m_readDigests.insert(created.id, m_storage.shownDigest(created.id, m_reader));
    m_writtenHere.insert(created.id);
    m_templates.prepend(created);
    Q_EMIT templatesChanged();
    return created;
}

// Saves the values with a new update date. The result is the stored template, an empty optional if
// the template is neither listed nor the selected user template, or an error. The caller's own
// copy keeps the old date, so it should go on with the returned one.
Result<std::optional<MeetingNoteTemplate>>
TemplateListViewModel::updateTemplate(const MeetingNoteTemplate& value)
{
    MeetingNoteTemplate copy = value;
    copy.updatedAt = m_scheduler.now();
    return replaceStored(std::move(copy), QStringLiteral("Error updating template: "));
}

// Changes the name on top of the newest file, not on top of the values passed in. If another
// program changed the sections meanwhile, the result has those sections and the new name. A system
// template gives an empty optional and no error.
Result<std::optional<MeetingNoteTemplate>>
TemplateListViewModel::renameTemplate(const MeetingNoteTemplate& value, const QString& newName)
{
    if (value.isSystem)
        return std::optional<MeetingNoteTemplate>();
    MeetingNoteTemplate copy = value;
    const qsizetype index = indexOf(value.id);
    if (index >= 0) {
        // Tells the storage whether the page holds unsaved edits of this template; without a
        // callback set, it counts as holding none.
        const bool held = m_editsHeld && m_editsHeld(value.id);
        if (auto newer = m_storage.readNewerThan(value.id, readDigestOf(value.id), m_reader, held)) {
            newer->first.isSystem = false;
            m_templates[index] = newer->first;
            m_readDigests.insert(value.id, newer->second);
            copy = newer->first;
            Q_EMIT templatesChanged();
            // The page shows that file as well, whether the new name is saved in it or not.
            if (m_selectedTemplate && m_selectedTemplate->id == value.id) {
                // Values and digest change together and before the signal. replaceStored() below
                // takes the digest from the selection first, so an old one left here would make
                // the rename look like a conflict with the file just read.
                m_selectedTemplate = newer->first;
                m_selectedDigest = newer->second;
                Q_EMIT selectedTemplateChanged();
            }
            Log::console(lcTemplateListViewModel(),
                         QStringLiteral("Template %1 was changed by another program before it was renamed; "
                                        "its newer file is renamed")
                             .arg(MeetingNoteTemplate::idText(value.id)));
        }
    }
    copy.name = newName;
    copy.updatedAt = m_scheduler.now();
    return replaceStored(std::move(copy), QStringLiteral("Error updating template name: "));
}

// Common end of updating and renaming. The file is written first, so a failed save leaves the list
// and selection as they were, except in a conflict, where keepBeside() reloads and selects.
Result<std::optional<MeetingNoteTemplate>> TemplateListViewModel::replaceStored(MeetingNoteTemplate copy,
                                                                                const QString& failureLine)
{
    const qsizetype index = indexOf(copy.id);
    // The template the page shows is stored even where the list, read again meanwhile, found its file gone
    // (another program removed it): as for every item, a save over no file writes it, and the edit is kept.
    const bool shown = m_selectedTemplate && m_selectedTemplate->id == copy.id && !copy.isSystem;
    if (index < 0 && !shown)
        return std::optional<MeetingNoteTemplate>();
    if (auto saved = m_storage.saveTemplate(copy, readDigestOf(copy.id), m_reader); !saved) {
        Log::console(lcTemplateListViewModel(), failureLine + saved.error().message);
        // A conflict comes back as an error even when the edit was stored beside the changed file,
        // because the template asked for was not saved. Callers tell the cases apart with
        // isKeptAsNewTemplate().
        if (isChangedOnDisk(saved.error()))
            return std::unexpected(keepBeside(copy));
        return std::unexpected(saved.error());
    }
    if (index < 0)
        m_templates.prepend(copy);
    else
        m_templates[index] = copy;
    m_writtenHere.insert(copy.id);
    // The values shown now stand for the version just written.
    m_readDigests.insert(copy.id, m_storage.shownDigest(copy.id, m_reader));
    Q_EMIT templatesChanged();
    // Needs the list entry and digest set above: the copy then equals the listed values, and
    // setSelectedTemplate() takes over the digest just written. Otherwise the next save would be
    // compared with the version before this one.
    if (m_selectedTemplate && m_selectedTemplate->id == copy.id)
        setSelectedTemplate(copy);
    return std::optional<MeetingNoteTemplate>(copy);
}

// Deletes the file only as the version shown here. If it was changed meanwhile, nothing leaves the
// list; the newer version is shown and the person has to delete again.
Result<void> TemplateListViewModel::deleteTemplate(const MeetingNoteTemplate& value)
{
    if (auto deleted = m_storage.deleteTemplate(value, readDigestOf(value.id), m_reader); !deleted) {
        Log::console(lcTemplateListViewModel(),
                     QStringLiteral("Error deleting template: ") + deleted.error().message);
        if (isChangedOnDisk(deleted.error()))
            return std::unexpected(takeTheNewerFile(value.id, changedOnDiskDeleteMessage()));
        return deleted;
    }
    // The entry goes before the selection is cleared. Clearing looks at the left template's file
    // once more, and lookAgainAt() returns early for an id that is not listed, so the deleted file
    // is not looked at or written again.
    if (m_templates.removeIf([&](const MeetingNoteTemplate& listed) { return listed.id == value.id; }) > 0)
        Q_EMIT templatesChanged();
    // By id: a selection holding older values of the same template is the same template.
    if (m_selectedTemplate && m_selectedTemplate->id == value.id)
        setSelectedTemplate(std::nullopt);
    return {};
}

QString TemplateListViewModel::keptAsNewTemplateMessage(const QString& theirs, const QString& kept)
{
    // Both names go in with one arg() call, which replaces the places in a single pass. With
    // chained calls, a template named "Plan %2" would have the other name put inside it.
    return tr("Another program changed the file of \"%1\" while it was edited here. Both versions are kept: "
              "\"%1\" holds the other program's, and what was changed here is the new template \"%2\", shown "
              "here.")
        .arg(theirs, kept);
}

QString TemplateListViewModel::keptName(const QString& name, const QDateTime& at)
{
    // Named as a kept note is.
    return Note::keptTitle(name, at);
}

// Stores the edit as a user template with a new id, created at the time of the edit, and leaves
// the changed file to the other program. The return value is an error either way:
// KeptAsNewTemplate when the edit was stored, the storage's own error when it was not.
Error TemplateListViewModel::keepBeside(const MeetingNoteTemplate& edited)
{
    MeetingNoteTemplate kept = edited;
    kept.isSystem = false;
    kept.id = QUuid::createUuid();
    kept.name = keptName(edited.name, edited.updatedAt);
    kept.createdAt = edited.updatedAt;
    if (auto saved = m_storage.keepBeside(edited, kept, m_reader); !saved) {
        // The edit stays with the person: nothing of it was stored, and the other program's file stays.
        Log::console(lcTemplateListViewModel(),
                     QStringLiteral("Error saving the edited template beside the changed one: ") +
                         saved.error().message);
        return saved.error();
    }
    m_writtenHere.insert(kept.id);
    loadTemplates();
    const qsizetype theirs = indexOf(edited.id);
    // After the reload the entry carries the other program's name, which may differ from the
    // edited one. If the file is no longer listed, the edited name stands in for it.
    const QString theirsName = theirs >= 0 ? m_templates[theirs].name : edited.name;
    const qsizetype index = indexOf(kept.id);
    // Sent before the selection changes, so that a listener holding edits knows the new id they
    // belong to when the selection signal arrives.
    Q_EMIT keptBeside(edited.id, kept.id);
    // If the reload did not list the kept template, for instance because it failed, the values
    // just stored are selected instead.
    setSelectedTemplate(index >= 0 ? std::optional(m_templates[index]) : std::optional(kept));
    Log::console(
        lcTemplateListViewModel(),
        QStringLiteral("Template %1 was changed by another program; it is left as it is and the version "
                       "edited here is kept as template %2")
            .arg(MeetingNoteTemplate::idText(edited.id), MeetingNoteTemplate::idText(kept.id)));
    return Error{QStringLiteral("TemplateStorage"), TemplateStorage::KeptAsNewTemplate,
                 keptAsNewTemplateMessage(theirsName, kept.name)};
}

QString TemplateListViewModel::changedOnDiskDeleteMessage()
{
    return QStringLiteral("Another program changed this template's file. Talvo now shows that newer version; "
                          "delete it again to remove it.");
}

// Domain and code are both compared, since a code number means something only within its domain.
bool TemplateListViewModel::isKeptAsNewTemplate(const Error& error)
{
    return error.domain == QStringLiteral("TemplateStorage") &&
           error.code == TemplateStorage::KeptAsNewTemplate;
}

bool TemplateListViewModel::isChangedOnDisk(const Error& error)
{
    return error.domain == QStringLiteral("TemplateStorage") && error.code == TemplateStorage::ChangedOnDisk;
}

// Reads the files again after a refused deletion and lets the selection follow. The selection
// takes the new digest along with the values, so a second deletion is compared with the version
// now shown. If the template is no longer listed, the selection is cleared.
Error TemplateListViewModel::takeTheNewerFile(const QUuid& id, const QString& message)
{
    loadTemplates();
    const qsizetype index = indexOf(id);
    if (m_selectedTemplate && m_selectedTemplate->id == id)
        setSelectedTemplate(index >= 0 ? std::optional(m_templates[index]) : std::nullopt);
    Log::console(lcTemplateListViewModel(),
                 QStringLiteral("Template %1 was changed by another program; its newer file is shown and "
                                "left as it is")
                     .arg(MeetingNoteTemplate::idText(id)));
    return Error{QStringLiteral("TemplateStorage"), TemplateStorage::ChangedOnDisk, message};
}

// Compares a template's file with the values shown and brings the list in line with the outcome:
// another program's version is taken into the list, or the shown values are confirmed. The
// selection is left alone, as the caller is about to replace it.
void TemplateListViewModel::lookAgainAt(const MeetingNoteTemplate& shown, const QByteArray& digest)
{
    const QUuid id = shown.id;
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    const auto looked = m_storage.lookAgain(shown, digest, m_reader);
    if (!looked) {
        Log::console(lcTemplateListViewModel(),
                     QStringLiteral("Error looking at a template's file again: ") + looked.error().message);
        return;
    }
    if (looked->theirs) {
        MeetingNoteTemplate theirs = looked->theirs->first;
        // The system flag stays as listed; the file's content does not decide it.
        theirs.isSystem = m_templates[index].isSystem;
        m_templates[index] = theirs;
        m_readDigests.insert(id, looked->theirs->second);
        Log::console(
            lcTemplateListViewModel(),
            QStringLiteral("Template %1 was changed by another program after its last save; that file "
                           "is shown")
                .arg(MeetingNoteTemplate::idText(id)));
        Q_EMIT templatesChanged();
        return;
    }
    if (looked->rewritten)
        Log::console(lcTemplateListViewModel(),
                     QStringLiteral("Template %1's file held an earlier version; the newest is written again")
                         .arg(MeetingNoteTemplate::idText(id)));
    // Without this confirmation the file is not known to match the shown values, so the list entry
    // and its digest stay.
    if (!looked->holdsShown)
        return;
    // The file holds what the page showed: so does the list, whatever a listing read meanwhile.
    m_readDigests.insert(id, looked->rewritten ? m_storage.shownDigest(id, m_reader) : digest);
    if (m_templates[index] != shown) {
        MeetingNoteTemplate values = shown;
        values.isSystem = m_templates[index].isSystem;
        m_templates[index] = values;
        Q_EMIT templatesChanged();
    }
}

// The digest to compare with on saving or deleting. The selection's comes first, since edits are
// based on what the page shows: with version 1 shown and version 2 listed, it is that of version
// 1. An unknown id gives an empty digest.
QByteArray TemplateListViewModel::readDigestOf(const QUuid& id) const
{
    return m_selectedTemplate && m_selectedTemplate->id == id ? m_selectedDigest : m_readDigests.value(id);
}

// Position in the list, or -1. It holds only until the list changes; a reload or a prepended
// template moves the entries.
qsizetype TemplateListViewModel::indexOf(const QUuid& id) const
{
    const auto found = std::find_if(m_templates.cbegin(), m_templates.cend(),
                                    [&](const MeetingNoteTemplate& value) { return value.id == id; });
    return found == m_templates.cend() ? -1 : found - m_templates.cbegin();
}

QList<MeetingNoteTemplate> TemplateListViewModel::fallbackTemplates() const
{
    const QDateTime now = m_scheduler.now();
    const QString brain = QStringLiteral("\U0001F9E0");
    // The first fallback carries the brainstorm texts under the stand-up name; kept as the application has
    // always shown it.
    const MeetingNoteTemplate standup{
        false,
        QUuid::createUuid(),
        QStringLiteral("Daily Standup"),
        brain,
        QStringLiteral(
            "We're trying to solve a problem together. This discussion lets us share ideas and feedback on "
            "those ideas."),
        {TemplateSection::make(
             QStringLiteral("The problem"),
             QStringLiteral("This section describes the problem we are trying to solve. What's the "
                            "context and current state? What's been tried before?")),
         TemplateSection::make(
             QStringLiteral("Themes discussion"),
             QStringLiteral("This section describes the major themes explored in the brainstorm.")),
         TemplateSection::make(
             QStringLiteral("Specific ideas"),
             QStringLiteral("This section lists the most important specific ideas or discussion "
                            "points from the brainstorm")),
         TemplateSection::make(
             QStringLiteral("Future directions"),
             QStringLiteral("This section is about what we should keep in mind as we move forward. "
                            "Are there specific directions we decided to explore?"))},
        now,
        now};
    const MeetingNoteTemplate oneOnOne{
        false,
        QUuid::createUuid(),
        QStringLiteral("1:1 Meeting"),
        brain,
        QStringLiteral(
            "A focused discussion between two people to review progress, blockers, and next steps."),
        {TemplateSection::make(QStringLiteral("Topics"),
                               QStringLiteral("The main topics to cover in this meeting.")),
         TemplateSection::make(QStringLiteral("Action Items"),
                               QStringLiteral("Decisions and next steps from this meeting."))},
        now,
        now};
    return {standup, oneOnOne};
}
