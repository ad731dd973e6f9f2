#pragma once

#include "input/PrimarySelectionGuard.h"
#include "pasteboard/Pasteboard.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The person's clipboard and primary selection while Talvo pastes through them. What they held is set aside
// before a paste writes its text (asking the program that owns them without waiting on the main thread, for
// at most Pasteboard::kContentsLimitSeconds) and put back after the pastes, every format, only where a text
// of Talvo's still stands in its place: what anyone copied since stays. A manager that took a pasted text
// back as its own copy gets the person's content back over it. Under a text kept on the clipboard for the
// person lies what they had copied before it, which comes back at quit, when the kept words go into a file.
// The primary selection is set aside with the clipboard and followed while it is: a new one made meanwhile is
// the one to put back, and when another program has copied a paste's text to it, the text it held before
// comes back. The pastes' questions about who read or holds the clipboard are asked here too. It keeps no
// states or timers of the pastes: the paste machine says when. Main thread only.
class PersonsClipboard : public QObject
{
    Q_OBJECT
public:
    // Writes of a paste's text before the paste is given up: the clipboard may refuse one (see writePaste).
    static constexpr int kWriteAttempts = 2;

    explicit PersonsClipboard(QObject* parent = nullptr);

    // What a paste about to begin sets aside.
    struct Parts
    {
        bool clipboard = true;
        bool selection = true;
        // The paste writes the primary selection too: a selection made while the rest is read is learned
        // before the paste writes over it.
        bool writesSelection = false;
    };
    // What a paste that goes through the primary selection (`pastesPrimary`) or not has to set aside; none
    // when what was set aside before the previous paste still holds.
    std::optional<Parts> partsToSetAside(bool pastesPrimary);
    // Asks the owners for `parts`; `saved` runs once they answered and the answer is taken, possibly before
    // this returns. An answer to a request that quit() has ended is dropped. When the clipboard kept from
    // before the previous paste was not asked for, and another program took the clipboard from that paste's
    // text meanwhile, nothing is set aside for the paste yet: partsToSetAside() asks for the clipboard anew.
    // So too for a paste that writes the primary selection, when the selection kept from before the previous
    // paste was not asked for and another program (the person selecting) took it meanwhile.
    void setAside(Parts parts, std::function<void()> saved);
    // Something of the person's is set aside.
    bool hasSomethingAside() const { return m_hasStoredClipboard || m_hasStoredSelection; }
    bool hasStoredClipboard() const { return m_hasStoredClipboard; }
    const ClipboardSnapshot& originalClipboardContent() const { return m_originalClipboardContent; }
    // The clipboard set aside for a paste that was left out is the person's clipboard as it stood, with
    // nothing of Talvo's on it since: it is let go (a copy of theirs that comes next is newer), and the
    // primary selection comes back. False, and nothing done, when it is not.
    bool letGoOfUnusedSave();
    // Nothing is set aside any more for the clipboard.
    void forgetSavedClipboard();

    // Puts the paste's text on the clipboard (and the primary selection when it pastes that, `primary`),
    // as one of the texts pasted since the clipboard was set aside when it `preserves` it; false when the
    // clipboard did not take it, even when written again.
    bool writePaste(const QString& text, bool preserves, bool primary);
    // Leaves `text` on the clipboard for the person: the primary selection comes back, the clipboard set
    // aside is not put back over it until quit. False when the clipboard did not take it.
    bool keepText(const QString& text);
    // The text of Talvo's on the clipboard stays there as a text kept: the primary selection comes back,
    // the clipboard set aside is not put back over it until quit.
    void leaveTextOnClipboard();
    // The text left on the clipboard (or a manager's copy of it) was read late by the program its keys went
    // to: what the person had copied before it is to come back, as after any paste, with restoreClipboard().
    // False, and nothing done, when nothing of theirs lies under it.
    bool bringBackFromUnderKept();
    // The text kept (or left) on the clipboard for the person; empty when none.
    const QString& keptText() const { return m_keptText; }
    // Another program's copy, made before the target read the paste, stands and is set aside to come back
    // after it; until then it is held back behind an empty text of Talvo's.
    void holdBackCopy(const ClipboardSnapshot& copy);

    // Puts back what was set aside: the primary selection, and the clipboard where it still holds the text of
    // Talvo's. Where another program holds the clipboard now, `checkTakeBack` runs, for the caller to see
    // with checkTakeBack() whether a manager took the text back.
    void restoreClipboard(const std::function<void()>& checkTakeBack);
    // Reads the clipboard to see whether a manager took the pasted text back. `current` tells whether the
    // paste that asked is still the latest. `answered` gets the person's content to put back over the
    // manager's copy (with putBackOverTakeBack), or none when the clipboard changed since the paste and stays
    // as it is.
    void checkTakeBack(std::function<bool()> current,
                       std::function<void(const std::optional<ClipboardSnapshot>& original)> answered);
    void putBackOverTakeBack(const ClipboardSnapshot& original);
    // The person's clipboard is set aside under a text of Talvo's that is still on the clipboard.
    bool asideUnderTransientText() const;
    // The person's clipboard and primary selection back, at quit; an answer still on its way is about work
    // that is over.
    void quit();

    // The field that read the paste took the clipboard: the person copied there.
    void personCopiesInField() { m_personCopiedLast = true; }
    // The person copied `text` in the field: wherever a manager copies it, it is theirs.
    void personCopied(const QString& text);

    // The primary selection is watched for a manager's late copy of a pasted text.
    bool watchesSelection() const { return m_selectionGuard.isWatching(); }
    // That watch's time is up.
    void endSelectionWatch() { m_selectionGuard.end(); }

    // The text of Talvo's last written to the clipboard (none once it is let go).
    const QString& transientText() const { return m_transientText; }
    bool holdsTransientText() const;
    // The primary selection still holds the text of Talvo's last written to it.
    bool holdsTransientSelection() const;
    // A manager holds the text of Talvo's last written as its own copy: its reads are the text's reads.
    void takenBackByOwner();
    // The clipboard holds the text of Talvo's last written: Talvo's own, or a manager's copy known to be it
    // whose reads are seen. Where they are not, a manager's copy is not known for the text.
    bool holdsTransientTextOrCopy() const;
    // A manager's copy of that text, whose reads were seen, has been copied over since.
    bool copiedOverCopy() const { return m_copyReadsSeen && !holdsTransientTextOrCopy(); }
    // Who read, and who holds, the clipboard: see Pasteboard.
    bool readByTarget() const;
    bool readByFocusedProgram() const;
    int readsByFocusedProgram() const;
    bool ownedByFocusedProgram() const;

Q_SIGNALS:
    // The watch on the primary selection put the text held before back over a pasted one, and ended.
    void selectionWatchEnded();

private:
    bool keepsSavedClipboard() const;
    bool keepsSavedSelection() const;
    void takeSaved(bool clipboard, bool selection, const PasteboardContents& contents);
    // While a selection is kept aside, a new one made meanwhile (by the person, or a program's copy of
    // anything but a pasted text) is the one to put back: it is newer than the one kept.
    void followSelection();
    void selectionChanged();
    void endSelectionFollow();
    void restoreSelection();
    // Puts the text on the clipboard (and the primary selection with `primary`); false when the clipboard
    // did not take it, even when written again.
    bool writeTransient(const QString& text, bool primary);
    // Puts the person's content kept aside back on the clipboard.
    void putBack(const ClipboardSnapshot& original);
    void putBackAtQuit();
    // `snapshot` is the text kept for the person, as Talvo kept it or as a manager took it on; not the
    // person's own copy of its words.
    bool isKeptText(const ClipboardSnapshot& snapshot) const;
    // Keeps what the person had copied aside under `text`, about to be kept (or left) on the clipboard.
    void keepAsideUnder(const QString& text);

    ClipboardSnapshot m_originalClipboardContent;
    bool m_hasStoredClipboard = false;
    // The owner did not say in time what the clipboard held: nothing is put back.
    bool m_clipboardUnknown = false;
    QString m_transientText;
    // The text of the paste written last.
    QString m_pasteText;
    // A manager was seen holding the text of Talvo's last written, and its reads are seen.
    bool m_copyReadsSeen = false;
    // A pasted text that a manager took back, with the user's content to put back over it, until that is
    // done or a new paste has saved the clipboard.
    QString m_putBackText;
    ClipboardSnapshot m_putBackOriginal;
    // What the person had copied before a text was kept (or left unread) on the clipboard: it comes back at
    // quit, when the kept words go into a file, as long as the clipboard still holds that text.
    ClipboardSnapshot m_underKept;
    bool m_hasUnderKept = false;
    QString m_keptText;
    // The clipboard kept aside was that text.
    bool m_savedKeptText = false;
    bool m_hasStoredSelection = false;
    std::optional<QString> m_originalSelectionText;
    QString m_transientSelectionText;
    // Texts pasted since the clipboard was kept aside, to be kept off the primary selection once it is back.
    QStringList m_pastedTexts;
    PrimarySelectionGuard m_selectionGuard;
    // What the guard watched for when a paste began while it watched: the paste goes on with it.
    std::optional<PrimarySelectionGuard::Watched> m_carriedWatch;
    // Saved for the next paste, which has not written its text yet.
    bool m_savedUntouched = false;
    // What was saved last is the clipboard as it stood, not a content kept from before an earlier paste.
    bool m_savedAsItStands = false;
    // The field took the clipboard after reading the last paste (the person copied there); the texts it
    // copied since the clipboard was kept aside.
    bool m_personCopiedLast = false;
    QStringList m_personCopies;
    // Counts the saves asked for: an answer to one that quit has ended is told apart by it.
    quint64 m_saveNumber = 0;
    // The primary selection is followed while one is kept aside; counts its reads, so that a late answer is
    // told apart.
    bool m_followingSelection = false;
    quint64 m_selectionRead = 0;
};
