#include "pasteboard/SystemPasteboard.h"

#include "pasteboard/X11SelectionReader.h"
#include "workspace/X11Display.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QThreadPool>
#include <qpa/qplatformnativeinterface.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdlib>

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

// Whether the X server names one of this process's windows as the selection's owner. Qt's own answer
// can be stale: it takes a "lost the selection" event that it handles after the new owner has already gone
// for its own giving up, and goes on answering that it owns a selection that a later program took.
bool ownedHere(QClipboard::Mode mode)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return true;
    xcb_atom_t selection = XCB_ATOM_PRIMARY;
    if (mode == QClipboard::Clipboard) {
        static xcb_atom_t clipboardAtom = XCB_ATOM_NONE;
        if (clipboardAtom == XCB_ATOM_NONE) {
            xcb_intern_atom_reply_t* reply =
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
            clipboardAtom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
        }
        selection = clipboardAtom;
    }
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(0);
    std::free(reply);
    const xcb_setup_t* setup = xcb_get_setup(c);
    return owner != 0 && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

// On X11 a clipboard that another program owns is read by asking that program, one blocking request per
// question for up to Qt's 5 s each; QClipboard answers from memory only what this process owns.
bool servedByAnotherProgram(QClipboard* board, QClipboard::Mode mode)
{
    if (!board || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    if (mode == QClipboard::Selection)
        return board->supportsSelection() && !(board->ownsSelection() && ownedHere(mode));
    return !(board->ownsClipboard() && ownedHere(mode));
}

// Qt claims a selection with the last X server time it saw in an event, and the X server ignores a claim
// older than the selection's last change: a program that took the clipboard after that event, before Qt heard
// of it, would keep it, and a paste would insert that program's text. Qt is handed the server's time of now,
// which it fetches with a property change it waits for, so that the claim that follows is the newest. Every
// write of the clipboard or the primary selection comes after one.
void catchUpWithServerTime()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!native || !screen)
        return;
    using SetTime = void (*)(QScreen*, xcb_timestamp_t);
    const auto setTime = reinterpret_cast<SetTime>(reinterpret_cast<QFunctionPointer>(
        native->nativeResourceFunctionForScreen(QByteArrayLiteral("setapptime"))));
    if (!setTime)
        return;
    const auto now =
        xcb_timestamp_t(quintptr(native->nativeResourceForScreen(QByteArrayLiteral("gettimestamp"), screen)));
    if (now != XCB_CURRENT_TIME)
        setTime(screen, now);
}

// Time kept for reading the primary selection's text after the clipboard.
constexpr qint64 kSelectionShareMs = 60;

// Reads of other programs' clipboards, one after another. A thread of their own: on the shared pool they
// would wait behind markdown parsing or note loading.
QThreadPool& readerThread()
{
    struct Reader
    {
        QThreadPool pool;
        Reader() { pool.setMaxThreadCount(1); }
    };
    static Reader reader;
    return reader.pool;
}

// Set while this process reads its own clipboard, so that only other programs' reads count as a paste.
bool ownRead = false;

} // namespace

struct SystemPasteboard::ReadWatch
{
    QPointer<QObject> context;
    std::function<void()> read;

    void fire()
    {
        if (!read)
            return;
        std::function<void()> fn = std::move(read);
        read = {};
        if (context)
            QMetaObject::invokeMethod(context.data(), std::move(fn), Qt::QueuedConnection);
    }
};

namespace {

// Transient text whose plain text, asked for by another program, tells the watch that a paste read it. The
// call comes from inside the toolkit's answer to that program, so the watch runs later, on a queued call.
class TransientMimeData : public QMimeData
{
public:
    explicit TransientMimeData(std::weak_ptr<SystemPasteboard::ReadWatch> watch)
        : m_watch(std::move(watch))
    {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (!ownRead && mimeType.startsWith(QLatin1String("text/"))) {
            if (const auto watch = m_watch.lock())
                watch->fire();
        }
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::weak_ptr<SystemPasteboard::ReadWatch> m_watch;
};

} // namespace

SystemPasteboard::SystemPasteboard()
    : m_watch(std::make_shared<ReadWatch>())
{}

SystemPasteboard::~SystemPasteboard() = default;

void SystemPasteboard::watchTransientTextRead(QObject* context, std::function<void()> read)
{
    m_watch->context = context;
    m_watch->read = std::move(read);
}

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
    readerThread().start([readClipboard, readSelection, guard = QPointer<QObject>(context),
                          contents = std::move(contents), ready = std::move(ready)]() mutable {
        // The time limit counts from here, when the read starts, not from when it was asked for.
        const qint64 limitMs = qint64(kContentsLimitSeconds * 1000);
        const QDeadlineTimer deadline(limitMs);
        const QDeadlineTimer clipboardDeadline(readSelection ? limitMs - kSelectionShareMs : limitMs);
        if (readClipboard) {
            X11SelectionReader::Result read =
                X11SelectionReader::read({}, QByteArrayLiteral("CLIPBOARD"), false, clipboardDeadline);
            contents.clipboard = std::move(read.snapshot);
            contents.clipboardUnknown = read.leftOut.contains(QStringLiteral("TARGETS"));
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
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [guard, contents = std::move(contents), ready = std::move(ready)] {
                if (guard)
                    ready(contents);
            },
            Qt::QueuedConnection);
    });
}

ClipboardSnapshot SystemPasteboard::snapshot() const
{
    const QScopedValueRollback reading(ownRead, true);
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
    catchUpWithServerTime();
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
    auto* data = new TransientMimeData(m_watch);
    data->setText(text);
    data->setData(transientMarkFormat(), QByteArrayLiteral("secret"));
    catchUpWithServerTime();
    board->setMimeData(data, QClipboard::Clipboard);
}

bool SystemPasteboard::holdsTransientText(const QString& text) const
{
    const QScopedValueRollback reading(ownRead, true);
    QClipboard* board = clipboard();
    if (!board || servedByAnotherProgram(board, QClipboard::Clipboard))
        return false;
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    return data && data->hasFormat(transientMarkFormat()) && data->hasText() && data->text() == text;
}

std::optional<QString> SystemPasteboard::text() const
{
    const QScopedValueRollback reading(ownRead, true);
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
    catchUpWithServerTime();
    board->setMimeData(new QMimeData, QClipboard::Clipboard);
}

std::optional<QString> SystemPasteboard::selectionText() const
{
    const QScopedValueRollback reading(ownRead, true);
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
    auto* data = new TransientMimeData(m_watch);
    data->setText(text);
    data->setData(transientMarkFormat(), QByteArrayLiteral("secret"));
    catchUpWithServerTime();
    board->setMimeData(data, QClipboard::Selection);
}

bool SystemPasteboard::holdsTransientSelectionText(const QString& text) const
{
    const QScopedValueRollback reading(ownRead, true);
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
    catchUpWithServerTime();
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
