/*
 * Provides lookups in a clipboard snapshot, the fallback behaviour for pasteboards that cannot
 * observe other programs, and access to the process-wide instance. The fallbacks answer at once
 * from snapshot(), text() and selectionText(), or give a fixed reply.
 */
#include "pasteboard/Pasteboard.h"

#include "pasteboard/SystemPasteboard.h"

namespace {
// Not owned here: whoever installs a pasteboard must keep it alive until another, or nullptr,
// replaces it.
Pasteboard* installed = nullptr;
}

bool ClipboardSnapshot::hasFormat(const QString& mimeType) const
{
    for (const auto& [type, bytes] : formats) {
        if (type == mimeType)
            return true;
    }
    return false;
}

QByteArray ClipboardSnapshot::data(const QString& mimeType) const
{
    for (const auto& [type, bytes] : formats) {
        if (type == mimeType)
            return bytes;
    }
    return {};
}

std::optional<QString> ClipboardSnapshot::text() const
{
    // data() returns an empty array both for a missing format and for an empty one. Testing for
    // the format first keeps "no text" (none) apart from "empty text" (an empty string).
    if (!hasFormat(QStringLiteral("text/plain")))
        return std::nullopt;
    return QString::fromUtf8(data(QStringLiteral("text/plain")));
}

Pasteboard::~Pasteboard() = default;

void Pasteboard::requestContents(bool clipboard, bool selection, QObject*,
                                 std::function<void(const PasteboardContents&)> ready)
{
    PasteboardContents contents;
    if (clipboard)
        contents.clipboard = snapshot();
    if (selection)
        contents.selectionText = selectionText();
    // Runs before this function returns, so the context's lifetime needs no watching. The fields
    // for left-out formats and unknown owners keep their defaults.
    ready(contents);
}

void Pasteboard::watchTransientTextRead(QObject*, std::function<void()>) {}

void Pasteboard::watchTransientTextLost(QObject*, std::function<void()>) {}

bool Pasteboard::transientTextHeldByOwner()
{
    return false;
}

bool Pasteboard::ownerHoldsTransientText() const
{
    return false;
}

void Pasteboard::watchLateRead(QObject*, std::function<void()>) {}

void Pasteboard::watchTargetRequests(QObject*, std::function<void()>) {}

void Pasteboard::watchFormatsAsked(QObject*, std::function<void()> asked)
{
    // An empty function means ending the watch, and calling one would throw
    // std::bad_function_call.
    if (asked)
        asked();
}

void Pasteboard::watchSelectionOwner(QObject*, std::function<void()>) {}

quint64 Pasteboard::clipboardOwner() const
{
    return 0;
}

std::optional<quint64> Pasteboard::clipboardTakes() const
{
    return std::nullopt;
}

bool Pasteboard::selectionOwnedByFocusedProgram() const
{
    return false;
}

bool Pasteboard::clipboardOwnedByFocusedProgram() const
{
    return false;
}

bool Pasteboard::transientTextReadByFocusedProgram() const
{
    return false;
}

int Pasteboard::transientTextReadsByFocusedProgram() const
{
    return 0;
}

bool Pasteboard::transientTextAskedFor() const
{
    return true;
}

bool Pasteboard::transientTextReadByTarget() const
{
    // Goes through the virtual call, so a subclass that overrides only transientTextAskedFor()
    // changes this answer as well.
    return transientTextAskedFor();
}

std::optional<QString> Pasteboard::textWithin(double) const
{
    return text();
}

std::optional<QString> Pasteboard::selectionTextWithin(double) const
{
    return selectionText();
}

void Pasteboard::serveUntilTaken(double) {}

Pasteboard& Pasteboard::shared()
{
    if (installed)
        return *installed;
    // Built at the first call made with nothing installed, so a test that installs its own
    // pasteboard beforehand does not create the system one.
    static SystemPasteboard system;
    return system;
}

void Pasteboard::setShared(Pasteboard* pasteboard)
{
    installed = pasteboard;
}
