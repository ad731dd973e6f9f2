#include "pasteboard/SystemPasteboard.h"

#include "pasteboard/X11SelectionReader.h"
#include "workspace/X11Display.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QThreadPool>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

// Formats that describe the selection rather than hold its content.
bool isBookkeepingFormat(const QString& format)
{
    return format == QLatin1String("TARGETS") || format == QLatin1String("MULTIPLE") ||
           format == QLatin1String("TIMESTAMP") ||
           format == QLatin1String("SAVE_TARGETS")
           // Qt's own alias of an image format the owner offers; the real format is kept.
           || format == QLatin1String("application/x-qt-image");
}

// On X11 a clipboard that another program owns is read by asking that program, one blocking request per
// question for up to Qt's 5 s each; QClipboard answers from memory only what this process owns.
bool servedByAnotherProgram(QClipboard* board, QClipboard::Mode mode)
{
    if (!board || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    if (mode == QClipboard::Selection)
        return board->supportsSelection() && !board->ownsSelection();
    return !board->ownsClipboard();
}

// Time kept for reading the primary selection's text after the clipboard.
constexpr qint64 kSelectionShareMs = 60;

} // namespace

void SystemPasteboard::requestContents(bool withClipboard, bool withSelection, QObject* context,
                                       std::function<void(const PasteboardContents&)> ready)
{
    QClipboard* board = clipboard();
    const bool readClipboard = withClipboard && servedByAnotherProgram(board, QClipboard::Clipboard);
    const bool readSelection = withSelection && servedByAnotherProgram(board, QClipboard::Selection);
    PasteboardContents contents;
    if (withClipboard && !readClipboard)
        contents.clipboard = snapshot();
    if (withSelection && !readSelection)
        contents.selectionText = selectionText();
    if (!readClipboard && !readSelection) {
        ready(contents);
        return;
    }
    const qint64 limitMs = qint64(kContentsLimitSeconds * 1000);
    const QDeadlineTimer deadline(limitMs);
    const QDeadlineTimer clipboardDeadline(readSelection ? limitMs - kSelectionShareMs : limitMs);
    QThreadPool::globalInstance()->start([readClipboard, readSelection, deadline, clipboardDeadline,
                                          guard = QPointer<QObject>(context), contents = std::move(contents),
                                          ready = std::move(ready)]() mutable {
        if (readClipboard) {
            X11SelectionReader::Result read =
                X11SelectionReader::read({}, QByteArrayLiteral("CLIPBOARD"), false, clipboardDeadline);
            contents.clipboard = std::move(read.snapshot);
            contents.leftOut << read.leftOut;
        }
        if (readSelection) {
            const X11SelectionReader::Result read =
                X11SelectionReader::read({}, QByteArrayLiteral("PRIMARY"), true, deadline);
            contents.selectionText = read.snapshot.text();
            for (const QString& format : read.leftOut)
                contents.leftOut << QStringLiteral("PRIMARY ") + format;
        }
        // The application object outlives every context, so the hop back is safe even if the context goes.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, contents = std::move(contents), ready = std::move(ready)] {
                if (guard)
                    ready(contents);
            },
            Qt::QueuedConnection);
    });
}

ClipboardSnapshot SystemPasteboard::snapshot() const
{
    ClipboardSnapshot result;
    QClipboard* board = clipboard();
    if (!board)
        return result;
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    if (!data)
        return result;
    for (const QString& format : data->formats()) {
        if (isBookkeepingFormat(format))
            continue;
        result.formats.append({format, data->data(format)});
    }
    return result;
}

void SystemPasteboard::restore(const ClipboardSnapshot& snapshot)
{
    QClipboard* board = clipboard();
    if (!board)
        return;
    if (snapshot.isEmpty()) {
        board->clear(QClipboard::Clipboard);
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snapshot.formats)
        data->setData(format, bytes);
    board->setMimeData(data, QClipboard::Clipboard);
}

void SystemPasteboard::setTransientText(const QString& text)
{
    QClipboard* board = clipboard();
    if (!board)
        return;
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(transientMarkFormat(), QByteArrayLiteral("secret"));
    board->setMimeData(data, QClipboard::Clipboard);
}

bool SystemPasteboard::holdsTransientText(const QString& text) const
{
    QClipboard* board = clipboard();
    if (!board || servedByAnotherProgram(board, QClipboard::Clipboard))
        return false;
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    return data && data->hasFormat(transientMarkFormat()) && data->hasText() && data->text() == text;
}

std::optional<QString> SystemPasteboard::text() const
{
    QClipboard* board = clipboard();
    if (!board)
        return std::nullopt;
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void SystemPasteboard::clear()
{
    QClipboard* board = clipboard();
    if (!board)
        return;
    // An owned, empty clipboard: whatever text appears afterwards was put there by someone else.
    board->setMimeData(new QMimeData, QClipboard::Clipboard);
}

std::optional<QString> SystemPasteboard::selectionText() const
{
    QClipboard* board = clipboard();
    if (!board || !board->supportsSelection())
        return std::nullopt;
    const QMimeData* data = board->mimeData(QClipboard::Selection);
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void SystemPasteboard::setTransientSelectionText(const QString& text)
{
    QClipboard* board = clipboard();
    if (!board || !board->supportsSelection())
        return;
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(transientMarkFormat(), QByteArrayLiteral("secret"));
    board->setMimeData(data, QClipboard::Selection);
}

bool SystemPasteboard::holdsTransientSelectionText(const QString& text) const
{
    QClipboard* board = clipboard();
    if (!board || !board->supportsSelection() || !board->ownsSelection())
        return false;
    const QMimeData* data = board->mimeData(QClipboard::Selection);
    return data && data->hasFormat(transientMarkFormat()) && data->hasText() && data->text() == text;
}

void SystemPasteboard::restoreSelectionText(const std::optional<QString>& text)
{
    QClipboard* board = clipboard();
    if (!board || !board->supportsSelection())
        return;
    if (text)
        board->setText(*text, QClipboard::Selection);
    else
        board->clear(QClipboard::Selection);
}

quint64 SystemPasteboard::selectionOwner() const
{
    Display* display = X11Display::get();
    if (!display)
        return 0;
    return XGetSelectionOwner(display, XA_PRIMARY);
}
