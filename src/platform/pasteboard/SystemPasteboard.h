#pragma once

#include "pasteboard/Pasteboard.h"
#include "pasteboard/X11SelectionRequests.h"

#include <QMetaObject>

#include <memory>

// The clipboard through QClipboard; the primary selection's owner through the X server when there is one.
// Clipboards of other programs are read on a thread of their own, so that a busy thread pool never delays
// the read past its time limit.
class SystemPasteboard : public Pasteboard
{
public:
    SystemPasteboard();
    ~SystemPasteboard() override;

    ClipboardSnapshot snapshot() const override;
    // What this process owns is copied at once; what another program owns is read on a worker thread.
    void requestContents(bool clipboard, bool selection, QObject* context,
                         std::function<void(const PasteboardContents&)> ready) override;
    void restore(const ClipboardSnapshot& snapshot) override;
    void setTransientText(const QString& text) override;
    void watchTransientTextRead(QObject* context, std::function<void()> read) override;
    void watchTransientTextLost(QObject* context, std::function<void()> lost) override;
    void watchFormatsAsked(QObject* context, std::function<void()> asked) override;
    void watchTargetRequests(QObject* context, std::function<void()> asked) override;
    bool transientTextAskedFor() const override;
    bool transientTextReadByTarget() const override;
    bool transientTextReadByFocusedProgram() const override;
    int transientTextReadsByFocusedProgram() const override;
    // Seen through the X server's record of every program's requests for a selection, where it has one.
    bool transientTextHeldByOwner() override;
    bool ownerHoldsTransientText() const override;
    void watchLateRead(QObject* context, std::function<void()> read) override;
    bool holdsTransientText(const QString& text) const override;
    std::optional<QString> text() const override;
    std::optional<QString> textWithin(double limitSeconds) const override;
    std::optional<QString> selectionTextWithin(double limitSeconds) const override;
    void serveUntilTaken(double limitSeconds) override;
    void clear() override;
    bool clipboardOwnedByFocusedProgram() const override;
    std::optional<QString> selectionText() const override;
    quint64 selectionOwner() const override;
    quint64 clipboardOwner() const override;
    // Counted from the X server's XFixes events, which the toolkit asks for, from the first call on.
    std::optional<quint64> clipboardTakes() const override;
    bool selectionOwnedByFocusedProgram() const override;
    void setTransientSelectionText(const QString& text) override;
    bool holdsTransientSelectionText(const QString& text) const override;
    void restoreSelectionText(const std::optional<QString>& text) override;
    // Heard through the toolkit, which follows the selection's owner with the X server's XFixes events.
    void watchSelectionOwner(QObject* context, std::function<void()> changed) override;

    struct ReadWatch;
    class SelectionEvents;

private:
    // Sees the X server's selection events before Qt answers them; once there is an X connection.
    void followSelectionEvents();
    // Asks the running clipboard manager to save the clipboard held here, within `limitSeconds`; where it
    // does not answer in time, lets go of what this process holds, so that the toolkit's own hand-over as
    // the application ends (which waits seconds for the manager) has nothing to wait for.
    void handOverToManager(double limitSeconds);
    // Another program asked for a selection, whoever owns it.
    void requestRecorded(const X11SelectionRequests::Request& request);

    std::shared_ptr<ReadWatch> m_watch;
    std::unique_ptr<SelectionEvents> m_events;
    // None where the X server does not record requests: reads of another program's clipboard go unseen.
    std::unique_ptr<X11SelectionRequests> m_requests;
    QMetaObject::Connection m_selectionOwnerWatch;
};
