#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;

// Every format the clipboard held at one moment, copied out so it can be put back later.
struct ClipboardSnapshot
{
    QList<QPair<QString, QByteArray>> formats;

    bool isEmpty() const { return formats.isEmpty(); }
    bool hasFormat(const QString& mimeType) const;
    QByteArray data(const QString& mimeType) const;
    // The plain text it held; none when it held no text.
    std::optional<QString> text() const;
};

// What a paste puts aside: the clipboard and, when asked for, the primary selection's text.
struct PasteboardContents
{
    ClipboardSnapshot clipboard;
    std::optional<QString> selectionText;
    // Formats the owner did not hand over within the time limit (or too large to keep).
    QStringList leftOut;
    // The clipboard's owner did not even say in time which formats it holds: what the clipboard held is not
    // known (an empty `clipboard` does not mean it was empty).
    bool clipboardUnknown = false;
    // The primary selection's owner did not hand over its text in time: an empty `selectionText` does not
    // mean it holds no text.
    bool selectionUnknown = false;
};

// The desktop clipboard (CLIPBOARD) and the X11 primary selection (PRIMARY). Main thread only.
class Pasteboard
{
public:
    virtual ~Pasteboard();

    // Process-wide like the desktop's clipboard and primary selection it stands for. Tests install their own.
    static Pasteboard& shared();
    // Tests install their own; nullptr returns to the system clipboard.
    static void setShared(Pasteboard* pasteboard);

    // Format marking transient text so clipboard managers and histories skip it.
    static QString transientMarkFormat() { return QStringLiteral("x-kde-passwordManagerHint"); }
    // The same mark in the form CopyQ honours (it does not honour the one above), with the value "1".
    static QString hiddenMarkFormat() { return QStringLiteral("application/x-copyq-hidden"); }

    // How long requestContents() may take in all before it answers with what it has.
    static constexpr double kContentsLimitSeconds = 0.3;

    virtual ClipboardSnapshot snapshot() const = 0;
    // Puts the clipboard (with `clipboard`) and the primary selection's text (with `selection`) aside without
    // holding up the calling thread while another program serves them: `ready` runs on the main thread, with
    // `context` alive, once they are read or kContentsLimitSeconds have passed; possibly before this returns.
    virtual void requestContents(bool clipboard, bool selection, QObject* context,
                                 std::function<void(const PasteboardContents&)> ready);
    // Puts a snapshot back; an empty snapshot leaves the clipboard empty and owned here, as clear() does.
    virtual void restore(const ClipboardSnapshot& snapshot) = 0;
    // Writes text that is only passing through (a paste), marked so clipboard histories skip it.
    virtual void setTransientText(const QString& text) = 0;
    // Runs `read` once, on the main thread with `context` alive, when the program that has the keyboard
    // focus as the watch starts next takes the text of the transient clipboard or primary selection (a paste
    // reading it); other programs' reads (a clipboard keeper copying every new clipboard) are served but do
    // not count. A new watch replaces the one before; an empty `read` ends it. Without a way to see reads
    // (the default) it never runs.
    virtual void watchTransientTextRead(QObject* context, std::function<void()> read);
    // Runs `lost` once, on the main thread with `context` alive, when another program next takes the
    // clipboard from this one. A new watch replaces the one before; an empty `lost` ends it. Without a way to
    // see it (the default) it never runs.
    virtual void watchTransientTextLost(QObject* context, std::function<void()> lost);
    // Runs `asked`, on the main thread with `context` alive, each time the program that has the keyboard
    // focus as the watch starts asks this process for the clipboard or the primary selection, in any format
    // (its list of formats as well): a browser asks again and again while it is busy with a paste, and drops
    // the paste when the clipboard changes before it is done. A new watch replaces the one before; an empty
    // `asked` ends it. Without a way to see requests (the default) it never runs.
    virtual void watchTargetRequests(QObject* context, std::function<void()> asked);
    // Runs `asked` once, on the main thread with `context` alive, once the program that has the keyboard
    // focus as the watch starts has asked for the list of formats of the transient clipboard and been
    // answered. A new watch replaces the one before; an empty `asked` ends it. Without a way to see it (the
    // default) it runs at once.
    virtual void watchFormatsAsked(QObject* context, std::function<void()> asked);
    // True when the program that has the keyboard focus has read the text of the transient clipboard since
    // setTransientText last wrote. Without a way to see reads (the default) it is false.
    virtual bool transientTextReadByFocusedProgram() const;
    // How many times the program that has the keyboard focus (any program, while that is not known) has read
    // the text of the transient clipboard since setTransientText last wrote. Without a way to see reads (the
    // default) it is 0.
    virtual int transientTextReadsByFocusedProgram() const;
    // True when any program has asked for the clipboard or the primary selection, in any format, since
    // setTransientText last wrote: a keeper's copy or a target's read alike. A paste that nobody asked for
    // was pasted nowhere. Without a way to see requests (the default) it is true, so that nothing is told on
    // a guess.
    virtual bool transientTextAskedFor() const;
    // True when the program the paste keys went to (the one with the keyboard focus as the last read watch
    // began) has read the text of the transient clipboard since setTransientText last wrote. Only its read
    // types a phrase, over any connection of its own (a program may read the clipboard over a second one): a
    // keeper or a manager looking at the new clipboard is not the field. Where that program, or the reader's
    // process, is not known, the read counts, as nothing tells the two apart (ClipboardReaders). Without a
    // way to see reads (the default) it is transientTextAskedFor().
    virtual bool transientTextReadByTarget() const;
    // The clipboard's owner, another program, was seen holding the text setTransientText last wrote (a
    // manager that takes every new clipboard back as its own): until another program takes the clipboard or
    // setTransientText writes again, other programs' reads of its copy count as reads of that text, for the
    // watches and the questions above, those made since it took the clipboard included. They are seen where
    // the X server records every program's requests for a selection; without a way to see them (the default)
    // nothing changes. True when they are seen.
    virtual bool transientTextHeldByOwner();
    // True while the owner marked by transientTextHeldByOwner() still holds the clipboard, and its reads are
    // seen. False by default.
    virtual bool ownerHoldsTransientText() const;
    // Runs `read` once, on the main thread with `context` alive, when the program the last read watch was
    // armed for (the paste keys' target) reads the clipboard's text: a text this process serves (the one
    // written then, or one written in its place since), or another program's copy marked with
    // transientTextHeldByOwner(). A program busy as its keys came reads for them late. Only a read known to
    // be that program's counts (ClipboardReaders::countsAsLateRead). A new watch replaces the one before; an
    // empty `read` ends it. Without a way to see reads (the default) it never runs.
    virtual void watchLateRead(QObject* context, std::function<void()> read);
    // True while the clipboard still holds exactly this text as written by setTransientText.
    virtual bool holdsTransientText(const QString& text) const = 0;
    // The clipboard's plain text; none when it holds no text.
    virtual std::optional<QString> text() const = 0;
    // The clipboard's, or the primary selection's, plain text as text() and selectionText() give it, but
    // read within `limitSeconds` on the calling thread: none when its owner does not answer in time (a
    // program that is hung or stopped). For quit, which runs no event loop and waits on nobody.
    virtual std::optional<QString> textWithin(double limitSeconds) const;
    virtual std::optional<QString> selectionTextWithin(double limitSeconds) const;
    // Before the process ends: the X server forgets a clipboard with its owner, so a clipboard this process
    // holds for the person (put back after a paste) is served until other programs have asked for every
    // format of it since it was put back (a clipboard keeper copying every new clipboard; one already at it
    // as this is called too) and a moment has passed after the last request, or another program has taken
    // the clipboard, for `limitSeconds` at most. Where a clipboard manager runs, it is asked to save the
    // clipboard instead, within the same limit; one that does not answer in time finds the clipboard and the
    // primary selection let go, as they would be a moment later, so that the process ends within the limit.
    // Does nothing when the clipboard is not the person's held here (with a manager: lets it go); without a
    // way to see reads (the default) nothing either.
    virtual void serveUntilTaken(double limitSeconds);
    // Takes the clipboard and leaves it empty.
    virtual void clear() = 0;
    // True when the clipboard's owner is the program with the keyboard focus: the person copied there (a
    // clipboard manager is a program of its own). False when it is not, or not known.
    virtual bool clipboardOwnedByFocusedProgram() const;

    // The primary selection's plain text; none when nobody owns it or it holds no text.
    virtual std::optional<QString> selectionText() const = 0;
    // The X window owning the primary selection (0 when none or unknown).
    virtual quint64 selectionOwner() const = 0;
    // The X window owning the clipboard (0 when none or unknown, the default).
    virtual quint64 clipboardOwner() const;
    // How many times another program has taken the clipboard since the first call, as the X server tells
    // (a program taking it again while it holds it counts too); none without a way to see it (the default).
    virtual std::optional<quint64> clipboardTakes() const;
    // True when the primary selection's owner is the program with the keyboard focus: the person selected
    // text there. False when it is not, or not known.
    virtual bool selectionOwnedByFocusedProgram() const;
    // Takes the primary selection with text that is only passing through (a paste into a terminal).
    virtual void setTransientSelectionText(const QString& text) = 0;
    // True while the primary selection still holds exactly this text as written by setTransientSelectionText.
    virtual bool holdsTransientSelectionText(const QString& text) const = 0;
    // Puts back the primary selection's earlier text; none leaves the primary selection empty.
    virtual void restoreSelectionText(const std::optional<QString>& text) = 0;
    // Runs `changed`, on the main thread with `context` alive, each time the primary selection gets a new
    // owner. A new watch replaces the one before; an empty `changed` ends it. Without a way to see it (the
    // default) it never runs.
    virtual void watchSelectionOwner(QObject* context, std::function<void()> changed);
};
