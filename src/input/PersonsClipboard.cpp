#include "input/PersonsClipboard.h"

#include "log/Log.h"

#include <algorithm>
#include <utility>

TALVO_LOGGING_CATEGORY(lcPersonsClipboard, "PersonsClipboard")

namespace {

// Only the words `text`, as Talvo writes them or a manager copies them: each format holds those words, or
// is one of Talvo's marks. The person's own copy of the same words holds what the program they copied them
// in adds (its rich text, its own formats) as well.
bool onlyTheWords(const ClipboardSnapshot& snapshot, const QString& text)
{
    const QByteArray words = text.toUtf8();
    return snapshot.text() == text &&
           std::all_of(snapshot.formats.cbegin(), snapshot.formats.cend(), [&words](const auto& format) {
               return format.second == words || format.first == Pasteboard::transientMarkFormat() ||
                      format.first == Pasteboard::hiddenMarkFormat();
           });
}

} // namespace

PersonsClipboard::PersonsClipboard(QObject* parent)
    : QObject(parent)
{
    connect(&m_selectionGuard, &PrimarySelectionGuard::putBack, this, &PersonsClipboard::selectionWatchEnded);
}

std::optional<PersonsClipboard::Parts> PersonsClipboard::partsToSetAside(bool pastesPrimary)
{
    // The primary selection is kept aside with the clipboard: a terminal pastes from it, and a manager that
    // copies the clipboard to it may leave the text pasted there. Beside a clipboard kept from before the
    // previous paste, the selection kept with it holds, unless this paste takes the selection itself.
    const bool selection = !keepsSavedSelection();
    if (keepsSavedClipboard()) {
        Log::console(lcPersonsClipboard(),
                     QStringLiteral("📋 Keeping clipboard content saved before the previous paste"));
        if (!selection || (!pastesPrimary && m_hasStoredSelection))
            return std::nullopt;
        return Parts{false, true, pastesPrimary};
    }
    return Parts{true, selection, pastesPrimary};
}

void PersonsClipboard::setAside(Parts parts, std::function<void()> saved)
{
    if (auto watched = m_selectionGuard.takeOver())
        m_carriedWatch = std::move(watched);
    followSelection();
    // The clipboard kept from before the previous paste stands for the person's only while the clipboard
    // still holds that paste's text: a copy made while the primary selection is read is newer.
    const bool keptOverPaste = !parts.clipboard && !m_savedUntouched;
    // So does the primary selection kept from before it: one the person makes while the clipboard is read
    // is newer, and the paste would write over it before the selection's own read could tell it.
    const bool selectionKeptOverPaste =
        parts.writesSelection && !parts.selection && m_hasStoredSelection && !m_savedUntouched;
    Pasteboard::shared().requestContents(
        parts.clipboard, parts.selection, this,
        [this, parts, keptOverPaste, selectionKeptOverPaste, saved = std::move(saved),
         number = ++m_saveNumber](const PasteboardContents& contents) {
            if (number != m_saveNumber)
                return;
            takeSaved(parts.clipboard, parts.selection, contents);
            const Pasteboard& pasteboard = Pasteboard::shared();
            // Not saved for the paste after all: it sets aside anew before it writes.
            if (keptOverPaste && !pasteboard.holdsTransientText(m_transientText)) {
                m_savedUntouched = false;
                Log::console(lcPersonsClipboard(),
                             QStringLiteral("📋 The clipboard was taken while it was kept aside: keeping it "
                                            "aside anew"));
            } else if (selectionKeptOverPaste &&
                       !pasteboard.holdsTransientSelectionText(m_transientSelectionText)) {
                m_savedUntouched = false;
                Log::console(lcPersonsClipboard(),
                             QStringLiteral("📋 The primary selection was taken while the clipboard was kept "
                                            "aside: keeping it aside anew"));
            }
            saved();
        });
}

bool PersonsClipboard::keepsSavedClipboard() const
{
    // Saved for the paste that comes next, or the clipboard holds our previous paste: either way the user's
    // own content is the one already saved.
    return m_hasStoredClipboard &&
           (m_savedUntouched || Pasteboard::shared().holdsTransientText(m_transientText));
}

bool PersonsClipboard::keepsSavedSelection() const
{
    return m_hasStoredSelection &&
           (m_savedUntouched || Pasteboard::shared().holdsTransientSelectionText(m_transientSelectionText));
}

void PersonsClipboard::takeSaved(bool clipboard, bool selection, const PasteboardContents& contents)
{
    m_savedUntouched = true;
    m_savedAsItStands = false;
    if (!contents.leftOut.isEmpty())
        Log::console(lcPersonsClipboard(), QStringLiteral("📋 Clipboard formats not saved in time: ") +
                                               contents.leftOut.join(QStringLiteral(", ")));
    // The program with the keyboard focus holding a pasted text: the person copied the words in the field.
    // That copy is theirs, newer than anything kept; only a program of its own takes pastes back.
    const bool personsCopy =
        clipboard && (Pasteboard::shared().clipboardOwnedByFocusedProgram() || m_personCopiedLast);
    if (personsCopy && contents.clipboard.text())
        personCopied(*contents.clipboard.text());
    if (clipboard && !personsCopy && m_hasStoredClipboard && !m_transientText.isEmpty() &&
        contents.clipboard.text() == m_transientText) {
        // A manager took the previous paste's text back as its own: the user's content is the one already
        // saved.
        Log::console(lcPersonsClipboard(),
                     QStringLiteral("📋 Keeping clipboard content saved before the previous paste"));
    } else if (clipboard && !personsCopy && !m_putBackText.isEmpty() &&
               contents.clipboard.text() == m_putBackText) {
        // The manager still holds the previous paste's text, not yet replaced by the user's content: that
        // content is the one this paste puts back.
        m_originalClipboardContent = m_putBackOriginal;
        m_hasStoredClipboard = true;
        m_clipboardUnknown = false;
        Log::console(lcPersonsClipboard(),
                     QStringLiteral("📋 Keeping clipboard content saved before the previous paste"));
    } else if (clipboard) {
        m_savedAsItStands = true;
        m_originalClipboardContent = contents.clipboard;
        // The text kept for the person, as Talvo kept it or as a manager took it on: the paste puts it back
        // as it was kept.
        m_savedKeptText = m_hasUnderKept && !personsCopy && isKeptText(contents.clipboard);
        // An empty clipboard is saved as well, so the dictated text does not stay behind on it.
        m_hasStoredClipboard = true;
        m_clipboardUnknown = contents.clipboardUnknown;
        if (m_clipboardUnknown)
            Log::console(lcPersonsClipboard(),
                         QStringLiteral("📋 The clipboard's owner did not answer in time: nothing saved"));
        else if (m_originalClipboardContent.isEmpty())
            Log::console(lcPersonsClipboard(), QStringLiteral("📋 No clipboard content to save"));
        else
            Log::console(lcPersonsClipboard(), QStringLiteral("📋 Saved original clipboard content"));
    }
    if (clipboard) {
        m_putBackText.clear();
        m_putBackOriginal = {};
    }
    if (selection) {
        // A manager has copied a text pasted since the selection was kept aside to it, the pastes running on:
        // the one kept is still the person's.
        const bool pastedCopy = m_hasStoredSelection && contents.selectionText &&
                                m_pastedTexts.contains(*contents.selectionText) &&
                                !m_personCopies.contains(*contents.selectionText) &&
                                !Pasteboard::shared().selectionOwnedByFocusedProgram();
        if (!pastedCopy)
            m_originalSelectionText = contents.selectionText;
        // A manager has copied a text pasted just before to the primary selection: what it held before that
        // paste is the person's, unless they copied those words themselves.
        if (m_carriedWatch && contents.selectionText &&
            m_carriedWatch->pasted.contains(*contents.selectionText) &&
            !m_personCopies.contains(*contents.selectionText))
            m_originalSelectionText = m_carriedWatch->earlier;
        m_hasStoredSelection = true;
    }
    if (m_carriedWatch) {
        m_pastedTexts += m_carriedWatch->pasted;
        m_carriedWatch.reset();
    }
}

bool PersonsClipboard::letGoOfUnusedSave()
{
    if (!m_savedUntouched || !m_savedAsItStands)
        return false;
    // Nothing of Talvo's is on the clipboard: what was kept aside for this paste is the person's clipboard as
    // it stands, and a copy of theirs that comes next is newer than it.
    forgetSavedClipboard();
    restoreSelection();
    return true;
}

void PersonsClipboard::forgetSavedClipboard()
{
    m_hasStoredClipboard = false;
    m_clipboardUnknown = false;
    m_originalClipboardContent = {};
    m_savedUntouched = false;
}

void PersonsClipboard::followSelection()
{
    if (m_followingSelection)
        return;
    m_followingSelection = true;
    Pasteboard::shared().watchSelectionOwner(this, [this] { selectionChanged(); });
}

void PersonsClipboard::endSelectionFollow()
{
    ++m_selectionRead;
    if (!std::exchange(m_followingSelection, false))
        return;
    Pasteboard::shared().watchSelectionOwner(nullptr, {});
}

void PersonsClipboard::selectionChanged()
{
    Pasteboard& pasteboard = Pasteboard::shared();
    const quint64 number = ++m_selectionRead;
    const quint64 owner = pasteboard.selectionOwner();
    pasteboard.requestContents(false, true, this, [this, number, owner](const PasteboardContents& contents) {
        Pasteboard& pasteboard = Pasteboard::shared();
        // A newer owner has come meanwhile: its own read tells.
        if (number != m_selectionRead || !m_hasStoredSelection || !contents.selectionText ||
            pasteboard.selectionOwner() != owner)
            return;
        const QString& text = *contents.selectionText;
        if (text == m_originalSelectionText ||
            pasteboard.holdsTransientSelectionText(m_transientSelectionText))
            return;
        // A pasted text copied there by a manager is left to the putting back; the person's own selection or
        // copy of the words is theirs.
        const bool pasted = m_pastedTexts.contains(text) || text == m_pasteText || text == m_keptText ||
                            (m_carriedWatch && m_carriedWatch->pasted.contains(text));
        if (pasted && !m_personCopies.contains(text) && !pasteboard.selectionOwnedByFocusedProgram())
            return;
        m_originalSelectionText = text;
        Log::console(
            lcPersonsClipboard(),
            QStringLiteral("📋 A new primary selection was made during the paste: it is the one kept"));
    });
}

void PersonsClipboard::restoreSelection()
{
    endSelectionFollow();
    QStringList pasted = std::exchange(m_pastedTexts, {});
    // The words the person copied in the field are theirs wherever a manager copies them.
    for (const QString& copied : std::exchange(m_personCopies, {}))
        pasted.removeAll(copied);
    if (!m_hasStoredSelection)
        return;
    // Only while it still holds our text: a selection the user made since is theirs.
    if (Pasteboard::shared().holdsTransientSelectionText(m_transientSelectionText)) {
        Pasteboard::shared().restoreSelectionText(m_originalSelectionText);
        Log::console(lcPersonsClipboard(), QStringLiteral("📋 Restored the primary selection"));
    } else {
        // A manager may still be copying a pasted text to it, or may have copied one already.
        m_selectionGuard.watch(pasted, m_originalSelectionText);
    }
    m_hasStoredSelection = false;
    m_originalSelectionText.reset();
    m_transientSelectionText.clear();
}

void PersonsClipboard::restoreClipboard(const std::function<void()>& checkTakeBack)
{
    restoreSelection();
    if (!m_hasStoredClipboard || m_clipboardUnknown) {
        // What the clipboard held is not known: it is left as it is rather than emptied.
        Log::console(lcPersonsClipboard(), QStringLiteral("📋 No clipboard content to restore"));
    } else if (!Pasteboard::shared().holdsTransientText(m_transientText)) {
        m_putBackText = m_transientText;
        m_putBackOriginal = m_originalClipboardContent;
        checkTakeBack();
    } else {
        putBack(m_originalClipboardContent);
        Log::console(lcPersonsClipboard(), QStringLiteral("📋 Restored original clipboard content"));
    }
    m_hasStoredClipboard = false;
    m_clipboardUnknown = false;
    m_originalClipboardContent = {};
    m_transientText.clear();
}

void PersonsClipboard::checkTakeBack(
    std::function<bool()> current,
    std::function<void(const std::optional<ClipboardSnapshot>& original)> answered)
{
    Pasteboard::shared().requestContents(
        true, false, this,
        [this, current = std::move(current), answered = std::move(answered), text = m_putBackText,
         original = m_putBackOriginal](const PasteboardContents& contents) {
            const bool isCurrent = current();
            // Someone copied something after our paste (the person, in the field, maybe these very words):
            // theirs is newer than what we kept.
            if (text.isEmpty() || contents.clipboard.text() != text ||
                Pasteboard::shared().clipboardOwnedByFocusedProgram() || (isCurrent && m_personCopiedLast)) {
                if (isCurrent) {
                    m_putBackText.clear();
                    m_putBackOriginal = {};
                }
                Log::console(lcPersonsClipboard(),
                             QStringLiteral("📋 Clipboard changed since the paste, leaving it as it is"));
                answered(std::nullopt);
                return;
            }
            answered(original);
        });
}

void PersonsClipboard::putBackOverTakeBack(const ClipboardSnapshot& original)
{
    m_putBackText.clear();
    m_putBackOriginal = {};
    // A manager took the dictated text back as its own copy: the user's content is put back once more, for
    // the manager to keep instead.
    putBack(original);
    Log::console(lcPersonsClipboard(),
                 QStringLiteral("📋 Restored original clipboard content over the dictated text that another "
                                "program had taken back"));
}

bool PersonsClipboard::asideUnderTransientText() const
{
    return m_hasStoredClipboard && Pasteboard::shared().holdsTransientText(m_transientText);
}

void PersonsClipboard::putBack(const ClipboardSnapshot& original)
{
    // Under the paste was a text kept there for the person: it goes back as it was kept, so that quit, which
    // keeps its words in a file, still knows it for Talvo's and puts the person's own copy back over it.
    if (m_savedKeptText && m_hasUnderKept && isKeptText(original)) {
        Pasteboard::shared().setTransientText(m_keptText);
        return;
    }
    Pasteboard::shared().restore(original);
}

void PersonsClipboard::quit()
{
    // An answer still on its way is about work that is over.
    ++m_saveNumber;
    putBackAtQuit();
}

void PersonsClipboard::putBackAtQuit()
{
    Pasteboard& pasteboard = Pasteboard::shared();
    constexpr double limit = Pasteboard::kContentsLimitSeconds;
    // A pasted text on the primary selection gives way to what it held before: one of ours, or one a
    // manager copied there from the clipboard (not the field's own selection of the words, which is the
    // person's).
    QStringList pasted = m_pastedTexts;
    for (const QString& copied : std::exchange(m_personCopies, {}))
        pasted.removeAll(copied);
    std::optional<QString> earlier = m_originalSelectionText;
    if (m_carriedWatch) {
        pasted += m_carriedWatch->pasted;
        if (!m_hasStoredSelection)
            earlier = m_carriedWatch->earlier;
    }
    m_carriedWatch.reset();
    // The person copied in the field, a moment ago maybe, and what they copied may not be read yet: it is
    // theirs wherever a manager copies it. Read once, and only when a pasted text is found there.
    std::optional<std::optional<QString>> personsCopy;
    const auto copiedByThePerson = [&](const QString& selected) {
        if (!m_personCopiedLast && !pasteboard.clipboardOwnedByFocusedProgram())
            return false;
        if (!personsCopy)
            personsCopy = pasteboard.textWithin(limit);
        return *personsCopy == selected;
    };
    if (m_hasStoredSelection && pasteboard.holdsTransientSelectionText(m_transientSelectionText)) {
        pasteboard.restoreSelectionText(m_originalSelectionText);
        Log::console(lcPersonsClipboard(), QStringLiteral("📋 Restored the primary selection"));
    } else if (!pasted.isEmpty() && !pasteboard.selectionOwnedByFocusedProgram()) {
        const std::optional<QString> selected = pasteboard.selectionTextWithin(limit);
        if (selected && pasted.contains(*selected) && !copiedByThePerson(*selected)) {
            pasteboard.restoreSelectionText(earlier);
            Log::console(lcPersonsClipboard(),
                         QStringLiteral("📋 Put the primary selection back over a pasted text another program "
                                        "had copied to it"));
        }
    }
    endSelectionFollow();
    m_selectionGuard.putBackNow(copiedByThePerson);
    // Only over a text of ours (a copy held back included), or the same text that a manager took back as its
    // own: what anyone copied since stays. Another program's clipboard is read only when something of the
    // person's waits to come back over it.
    const bool ours = pasteboard.holdsTransientText(m_transientText);
    const bool keptAside =
        (m_hasStoredClipboard && !m_clipboardUnknown) || !m_putBackText.isEmpty() || m_hasUnderKept;
    const bool mayBeTakenBack =
        !ours && keptAside && !pasteboard.clipboardOwnedByFocusedProgram() && !m_personCopiedLast;
    const std::optional<QString> held =
        mayBeTakenBack ? pasteboard.textWithin(limit) : std::optional<QString>();
    const bool takenBack = held && !held->isEmpty();
    if (m_hasStoredClipboard && !m_clipboardUnknown && (ours || (takenBack && *held == m_transientText))) {
        // Kept aside over a text kept there: that text's words are in quit's file, the person's copy comes
        // back.
        const bool overKept = m_hasUnderKept && isKeptText(m_originalClipboardContent);
        pasteboard.restore(overKept ? m_underKept : m_originalClipboardContent);
        Log::console(lcPersonsClipboard(), QStringLiteral("📋 Restored original clipboard content"));
    } else if (!m_putBackText.isEmpty() && takenBack && *held == m_putBackText) {
        const bool overKept = m_hasUnderKept && isKeptText(m_putBackOriginal);
        pasteboard.restore(overKept ? m_underKept : m_putBackOriginal);
        Log::console(lcPersonsClipboard(),
                     QStringLiteral("📋 Restored original clipboard content over the dictated text that "
                                    "another program had taken back"));
    } else if (m_hasUnderKept &&
               (pasteboard.holdsTransientText(m_keptText) || (takenBack && *held == m_keptText))) {
        // The kept words are in a file already: what the person had copied comes back, over a manager's copy
        // of them too.
        pasteboard.restore(m_underKept);
        Log::console(lcPersonsClipboard(),
                     QStringLiteral("📋 Restored original clipboard content over the kept text"));
    }
    m_hasUnderKept = false;
    m_underKept = {};
    m_keptText.clear();
    m_savedKeptText = false;
    m_hasStoredSelection = false;
    m_originalSelectionText.reset();
    m_transientSelectionText.clear();
    m_pastedTexts.clear();
    m_hasStoredClipboard = false;
    m_clipboardUnknown = false;
    m_originalClipboardContent = {};
    m_savedUntouched = false;
    m_transientText.clear();
    m_putBackText.clear();
    m_putBackOriginal = {};
}

bool PersonsClipboard::writePaste(const QString& text, bool preserves, bool primary)
{
    m_pasteText = text;
    if (preserves)
        m_pastedTexts.append(text);
    return writeTransient(text, primary);
}

bool PersonsClipboard::writeTransient(const QString& text, bool primary)
{
    m_savedUntouched = false;
    m_personCopiedLast = false;
    m_copyReadsSeen = false;
    m_transientText = text;
    if (primary)
        m_transientSelectionText = text;
    Pasteboard& pasteboard = Pasteboard::shared();
    for (int attempt = 1;; ++attempt) {
        pasteboard.setTransientText(text);
        if (primary)
            pasteboard.setTransientSelectionText(text);
        // The X server keeps a program that took the clipboard just before our write; the write once more
        // comes with a newer time.
        if (pasteboard.holdsTransientText(text))
            return true;
        if (attempt == kWriteAttempts)
            return false;
        Log::console(lcPersonsClipboard(),
                     QStringLiteral("📋 The clipboard did not take the text, writing it again"));
    }
}

bool PersonsClipboard::keepText(const QString& text)
{
    // The user's primary selection comes back; their clipboard is not put back over the text kept.
    restoreSelection();
    keepAsideUnder(text);
    // A paste's text left unread is held here already. Written again, the clipboard would be claimed anew,
    // and a busy field that wakes and reads for the keys it got before, with their older time, would be
    // refused it.
    const bool took = Pasteboard::shared().holdsTransientText(text) || writeTransient(text, false);
    if (!took)
        m_hasUnderKept = false;
    forgetSavedClipboard();
    if (!took)
        Log::console(lcPersonsClipboard(), QStringLiteral("⚠️ The clipboard did not take the kept text"));
    return took;
}

void PersonsClipboard::leaveTextOnClipboard()
{
    // As for a text kept: the user's primary selection comes back, their clipboard is not put back over
    // the text, which a target that reads late still finds.
    restoreSelection();
    keepAsideUnder(m_transientText);
    forgetSavedClipboard();
}

void PersonsClipboard::keepAsideUnder(const QString& text)
{
    // Over a text kept earlier, what was under that one stays the person's.
    // A manager's copy of the text left unread holds it as well.
    const bool overKept =
        m_hasUnderKept &&
        (Pasteboard::shared().holdsTransientText(m_keptText) ||
         (m_keptText == m_transientText && holdsTransientTextOrCopy()) ||
         (m_hasStoredClipboard && m_savedKeptText && isKeptText(m_originalClipboardContent)));
    if (!overKept) {
        m_hasUnderKept = m_hasStoredClipboard && !m_clipboardUnknown;
        m_underKept = m_hasUnderKept ? m_originalClipboardContent : ClipboardSnapshot{};
    }
    m_keptText = text;
}

void PersonsClipboard::holdBackCopy(const ClipboardSnapshot& copy)
{
    m_originalClipboardContent = copy;
    m_hasStoredClipboard = true;
    m_clipboardUnknown = false;
    m_savedUntouched = false;
    m_transientText.clear();
    Pasteboard::shared().setTransientText(QString());
}

void PersonsClipboard::personCopied(const QString& text)
{
    m_personCopies.append(text);
    m_selectionGuard.leaveAlone(text);
}

bool PersonsClipboard::holdsTransientText() const
{
    return Pasteboard::shared().holdsTransientText(m_transientText);
}

void PersonsClipboard::takenBackByOwner()
{
    m_copyReadsSeen = Pasteboard::shared().transientTextHeldByOwner();
}

bool PersonsClipboard::holdsTransientTextOrCopy() const
{
    return holdsTransientText() ||
           (!m_transientText.isEmpty() && Pasteboard::shared().ownerHoldsTransientText());
}

bool PersonsClipboard::isKeptText(const ClipboardSnapshot& snapshot) const
{
    return !m_keptText.isEmpty() && onlyTheWords(snapshot, m_keptText);
}

bool PersonsClipboard::bringBackFromUnderKept()
{
    if (!m_hasUnderKept || m_keptText.isEmpty())
        return false;
    // As after a paste read: the person's copy comes back where the kept text (or a manager's copy of it)
    // still stands, and what anyone copied since stays.
    m_hasStoredClipboard = true;
    m_clipboardUnknown = false;
    m_originalClipboardContent = std::exchange(m_underKept, {});
    m_transientText = std::exchange(m_keptText, {});
    m_hasUnderKept = false;
    m_savedKeptText = false;
    m_savedUntouched = false;
    return true;
}

bool PersonsClipboard::holdsTransientSelection() const
{
    return Pasteboard::shared().holdsTransientSelectionText(m_transientSelectionText);
}

bool PersonsClipboard::readByTarget() const
{
    return Pasteboard::shared().transientTextReadByTarget();
}

bool PersonsClipboard::readByFocusedProgram() const
{
    return Pasteboard::shared().transientTextReadByFocusedProgram();
}

int PersonsClipboard::readsByFocusedProgram() const
{
    return Pasteboard::shared().transientTextReadsByFocusedProgram();
}

bool PersonsClipboard::ownedByFocusedProgram() const
{
    return Pasteboard::shared().clipboardOwnedByFocusedProgram();
}
