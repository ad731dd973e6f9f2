#include "pasteboard/SystemPasteboard.h"

#include "pasteboard/ClipboardReaders.h"
#include "pasteboard/X11SelectionReader.h"
#include "workspace/X11Display.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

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

xcb_connection_t* xcbConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Every window a program makes carries its connection's resource-id base: the same base, the same program.
quint32 clientOf(xcb_connection_t* c, xcb_window_t window)
{
    return window & ~xcb_get_setup(c)->resource_id_mask;
}

xcb_atom_t internedAtom(const char* name)
{
    xcb_connection_t* c = xcbConnection();
    if (!c)
        return XCB_ATOM_NONE;
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_atom_t clipboardSelection()
{
    xcb_connection_t* c = xcbConnection();
    if (!c)
        return XCB_ATOM_NONE;
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (atom == XCB_ATOM_NONE) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
        atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    return atom;
}

// The client connection of `window`, and its process as the X server knows it.
XClientProcess programOf(xcb_connection_t* c, xcb_window_t window)
{
    if (!c || window == XCB_WINDOW_NONE)
        return {};
    return {clientOf(c, window), X11Display::processOf(window)};
}

xcb_window_t ownerWindow(xcb_atom_t selection)
{
    xcb_connection_t* c = xcbConnection();
    if (!c || selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return owner;
}

// The program that owns `selection` (its client base), 0 when none does.
quint32 ownerClient(xcb_atom_t selection)
{
    const xcb_window_t owner = ownerWindow(selection);
    return owner == XCB_WINDOW_NONE ? 0 : clientOf(xcbConnection(), owner);
}

// Whether the X server names one of this process's windows as the selection's owner. Qt's own answer
// can be stale: it takes a "lost the selection" event that it handles after the new owner has already gone
// for its own giving up, and goes on answering that it owns a selection that a later program took.
bool ownedHere(QClipboard::Mode mode)
{
    xcb_connection_t* c = xcbConnection();
    if (!c)
        return true;
    const quint32 owner =
        ownerClient(mode == QClipboard::Clipboard ? clipboardSelection() : xcb_atom_t(XCB_ATOM_PRIMARY));
    return owner != 0 && owner == xcb_get_setup(c)->resource_id_base;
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

// The time kept for the primary selection's text when the clipboard is read before it.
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

// The targets under which the toolkit offers `format` on the clipboard: plain text under the X names of text
// as well.
QSet<xcb_atom_t> targetsOf(const QString& format)
{
    QSet<xcb_atom_t> targets{internedAtom(format.toUtf8().constData())};
    if (format == QLatin1String("text/plain"))
        for (const char* name :
             {"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT", "text/plain;charset=utf-8"})
            targets.insert(internedAtom(name));
    targets.remove(XCB_ATOM_NONE);
    return targets;
}

// Set while this process reads its own clipboard, so that only other programs' reads count as a paste.
bool ownRead = false;

// The clipboard held here is the person's content (put back after a paste), not a phrase passing through,
// which goes with the process.
bool holdsPersonsContent(QClipboard* board)
{
    const QScopedValueRollback reading(ownRead, true);
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    return data && !data->formats().isEmpty() && !data->hasFormat(Pasteboard::transientMarkFormat());
}

// The window of the program whose request for a selection Qt answers now; 0 at any other moment, when a
// read comes from inside this process.
xcb_window_t requestorNow = XCB_WINDOW_NONE;

// The program the keys go to: the client of the window with the keyboard focus, or of the active window
// when the focus is nowhere in particular, with its process; none when neither is known.
XClientProcess focusedProgram()
{
    xcb_connection_t* c = xcbConnection();
    if (!c)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t window = focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(focus);
    if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root) {
        window = XCB_WINDOW_NONE;
        xcb_intern_atom_reply_t* name =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 18, "_NET_ACTIVE_WINDOW"), nullptr);
        const xcb_atom_t active = name ? name->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(name);
        if (active != XCB_ATOM_NONE) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
                window = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
            std::free(reply);
        }
    }
    return programOf(c, window);
}

} // namespace

struct SystemPasteboard::ReadWatch
{
    QPointer<QObject> context;
    std::function<void()> read;
    // Only the program the paste keys went to proves a paste by reading, over any connection of its
    // own; another program's read (a clipboard keeper's, a manager's) is answered all the same. No client:
    // the keys' program is not known.
    XClientProcess target;
    QPointer<QObject> lostContext;
    std::function<void()> lost;
    // The program whose request for the clipboard's list of formats is waited for.
    XClientProcess formatsProgram;
    QPointer<QObject> formatsContext;
    std::function<void()> formatsAsked;
    // The program whose every request is told, and to whom.
    XClientProcess requestsProgram;
    QPointer<QObject> requestsContext;
    std::function<void()> requests;
    // Some program asked for the clipboard or the primary selection since the last transient write.
    bool askedFor = false;
    // The programs that read its text since then, the watch armed or not, and the program the last read
    // watch was armed for (the paste keys' target), kept when the watch ends, until the next transient
    // write.
    ClipboardReaders textReaders;
    // Another program asked for the clipboard since this process last put content there that is not only
    // passing through, and when it last asked.
    bool askedSinceRestore = false;
    QElapsedTimer sinceClipboardRequest;
    // The formats (targets) asked for since then.
    QSet<xcb_atom_t> targetsSinceRestore;
    // Claims of the clipboard by other X clients (one taking it again while it holds it counts too), from
    // the X server's XFixes events; none while they cannot be seen.
    std::optional<quint64> clipboardTakes;
    // The window that asked a clipboard manager to save the clipboard, and whether it answered.
    xcb_window_t handOverRequestor = XCB_WINDOW_NONE;
    bool handedOver = false;
    // The program whose late read is waited for, and who is told of it.
    XClientProcess lateTarget;
    QPointer<QObject> lateContext;
    std::function<void()> late;
    // Another program that holds the transient text as the clipboard's owner (its client; 0: none), and the
    // clipboard's takes when it was seen so: one more, and someone copied over it.
    quint32 heldBy = 0;
    std::optional<quint64> heldAtTakes;
    // Reads of another program's clipboard since the last transient write, with the owner each was made of.
    QList<QPair<XClientProcess, quint32>> foreignReads;

    bool countsAsTarget(const XClientProcess& requestor) const
    {
        return requestor.client == 0 || ClipboardReaders::countsAs(requestor, target);
    }

    static void post(QPointer<QObject>& context, std::function<void()>& callback)
    {
        if (!callback)
            return;
        std::function<void()> fn = std::move(callback);
        callback = {};
        if (context)
            QMetaObject::invokeMethod(context.data(), std::move(fn), Qt::QueuedConnection);
    }

    void fire() { post(context, read); }
    void fireLate() { post(lateContext, late); }
    // `reader` read the transient text (or another program's copy of it); a read from inside this process
    // (no client) counts for the watch of the paste keys' target alone.
    void textRead(const XClientProcess& reader)
    {
        if (reader.client != 0)
            textReaders.add(reader);
        if (countsAsTarget(reader))
            fire();
        if (ClipboardReaders::countsAsLateRead(reader, lateTarget))
            fireLate();
    }
    void fireLost() { post(lostContext, lost); }
    // Posted: it runs once the toolkit has answered the request.
    void fireFormatsAsked() { post(formatsContext, formatsAsked); }
    // Posted, and kept for the requests that follow.
    void fireRequested(const XClientProcess& requestor)
    {
        if (!requests || !requestsContext || !ClipboardReaders::countsAs(requestor, requestsProgram))
            return;
        QMetaObject::invokeMethod(requestsContext.data(), requests, Qt::QueuedConnection);
    }
};

// Tells the watch who asks for a selection, and when another program takes the clipboard from this one.
// Qt answers the request itself once the filter has seen it.
class SystemPasteboard::SelectionEvents : public QAbstractNativeEventFilter
{
public:
    explicit SelectionEvents(std::weak_ptr<ReadWatch> watch)
        : m_watch(std::move(watch))
    {
        if (xcb_connection_t* c = xcbConnection()) {
            xcb_intern_atom_reply_t* reply =
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
            m_clipboard = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 7, "TARGETS"), nullptr);
            m_targets = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            // The toolkit asks the X server for the clipboard's XFixes events; they are counted here.
            xcb_query_extension_reply_t* fixes =
                xcb_query_extension_reply(c, xcb_query_extension(c, 6, "XFIXES"), nullptr);
            m_fixesEvent = fixes && fixes->present ? fixes->first_event : 0;
            std::free(fixes);
            const xcb_setup_t* setup = xcb_get_setup(c);
            m_ownBase = setup->resource_id_base;
            m_ownMask = setup->resource_id_mask;
            if (const auto watch = m_watch.lock(); watch && m_fixesEvent != 0 && m_clipboard != XCB_ATOM_NONE)
                watch->clipboardTakes = 0;
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        requestorNow = XCB_WINDOW_NONE;
        if (kind == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
            requestorNow = request->requestor;
            // Any request counts, a list of formats as well: Qt answers that one without asking the data.
            if (const auto watch = m_watch.lock()) {
                watch->askedFor = true;
                if (request->selection == m_clipboard) {
                    watch->askedSinceRestore = true;
                    watch->sinceClipboardRequest.start();
                    watch->targetsSinceRestore.insert(request->target);
                }
                const bool formats =
                    request->selection == m_clipboard && request->target == m_targets && watch->formatsAsked;
                // Whose request it is, only when someone waits on it: the process is a round trip to the X
                // server.
                if (xcb_connection_t* c = xcbConnection(); c && (formats || watch->requests)) {
                    const XClientProcess requestor = programOf(c, request->requestor);
                    if (formats && ClipboardReaders::countsAs(requestor, watch->formatsProgram))
                        watch->fireFormatsAsked();
                    watch->fireRequested(requestor);
                }
            }
        } else if (m_fixesEvent != 0 && kind == m_fixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            // A window of this process's own connection is this process's claim.
            const bool ours = (notify->owner & ~m_ownMask) == m_ownBase;
            if (notify->selection == m_clipboard && notify->owner != XCB_WINDOW_NONE && !ours &&
                notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER)
                if (const auto watch = m_watch.lock(); watch && watch->clipboardTakes)
                    ++*watch->clipboardTakes;
        } else if (kind == XCB_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            if (const auto watch = m_watch.lock(); watch && watch->handOverRequestor != XCB_WINDOW_NONE &&
                                                   notify->requestor == watch->handOverRequestor)
                watch->handedOver = true;
        } else if (kind == XCB_SELECTION_CLEAR && m_clipboard != XCB_ATOM_NONE &&
                   reinterpret_cast<const xcb_selection_clear_event_t*>(event)->selection == m_clipboard) {
            if (const auto watch = m_watch.lock())
                watch->fireLost();
        }
        return false;
    }

private:
    std::weak_ptr<ReadWatch> m_watch;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    uint8_t m_fixesEvent = 0;
    quint32 m_ownBase = 0;
    quint32 m_ownMask = 0;
};

namespace {

// Marks text passing through so that clipboard managers and histories skip it.
void markTransient(QMimeData& data)
{
    data.setData(Pasteboard::transientMarkFormat(), QByteArrayLiteral("secret"));
    data.setData(Pasteboard::hiddenMarkFormat(), QByteArrayLiteral("1"));
}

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
        const auto watch = m_watch.lock();
        if (!ownRead && watch) {
            watch->askedFor = true;
            if (mimeType.startsWith(QLatin1String("text/")))
                watch->textRead(programOf(xcbConnection(), requestorNow));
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

SystemPasteboard::~SystemPasteboard()
{
    if (m_events && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_events.get());
}

void SystemPasteboard::followSelectionEvents()
{
    if (m_events || !xcbConnection() || !QCoreApplication::instance())
        return;
    m_events = std::make_unique<SelectionEvents>(m_watch);
    QCoreApplication::instance()->installNativeEventFilter(m_events.get());
    m_requests = std::make_unique<X11SelectionRequests>(
        [this](const X11SelectionRequests::Request& request) { requestRecorded(request); });
    // Without the X server's record, another program's copy of a pasted text is read unseen: the pastes
    // decide without those reads, as where a read's program cannot be known.
    if (!m_requests->start())
        m_requests.reset();
}

void SystemPasteboard::requestRecorded(const X11SelectionRequests::Request& request)
{
    xcb_connection_t* c = xcbConnection();
    if (!c || !request.clipboard || request.formatsOnly)
        return;
    // What this process serves, it sees as it answers.
    const quint32 here = xcb_get_setup(c)->resource_id_base;
    const quint32 owner = ownerClient(clipboardSelection());
    if (request.client == here || owner == 0 || owner == here)
        return;
    const XClientProcess reader{request.client, X11Display::processOf(request.client)};
    // A reader whose process is not known (one gone by now, as this process's own short reads are) is not
    // told from the target: its read is left unseen, as every read of another program's copy was before.
    if (reader.pid == 0 || reader.pid == QCoreApplication::applicationPid())
        return;
    if (owner == m_watch->heldBy && ownerHoldsTransientText()) {
        m_watch->textRead(reader);
        return;
    }
    m_watch->foreignReads.append({reader, owner});
}

bool SystemPasteboard::transientTextHeldByOwner()
{
    xcb_connection_t* c = xcbConnection();
    if (!c || !m_requests)
        return false;
    const quint32 owner = ownerClient(clipboardSelection());
    if (owner == 0 || owner == xcb_get_setup(c)->resource_id_base)
        return false;
    m_watch->heldBy = owner;
    m_watch->heldAtTakes = m_watch->clipboardTakes;

    // Reads of its copy made before it was seen to hold the text (the X server had them first).
    const QList<QPair<XClientProcess, quint32>> reads = std::exchange(m_watch->foreignReads, {});
    for (const auto& [reader, of] : reads) {
        if (of == owner)
            m_watch->textRead(reader);
        else
            m_watch->foreignReads.append({reader, of});
    }
    return true;
}

bool SystemPasteboard::ownerHoldsTransientText() const
{
    return m_requests && m_watch->heldBy != 0 && m_watch->clipboardTakes == m_watch->heldAtTakes &&
           ownerClient(clipboardSelection()) == m_watch->heldBy;
}

void SystemPasteboard::watchLateRead(QObject* context, std::function<void()> read)
{
    followSelectionEvents();
    // A program not known would be any program: a keeper's look at the clipboard would stand for its read.
    m_watch->lateTarget = read ? m_watch->textReaders.target() : XClientProcess();
    m_watch->lateContext = context;
    m_watch->late = std::move(read);
}

void SystemPasteboard::watchTransientTextRead(QObject* context, std::function<void()> read)
{
    followSelectionEvents();
    m_watch->target = read ? focusedProgram() : XClientProcess();
    if (read)
        m_watch->textReaders.setTarget(m_watch->target);
    m_watch->context = context;
    m_watch->read = std::move(read);
}

void SystemPasteboard::watchTransientTextLost(QObject* context, std::function<void()> lost)
{
    followSelectionEvents();
    m_watch->lostContext = context;
    m_watch->lost = std::move(lost);
}

void SystemPasteboard::watchFormatsAsked(QObject* context, std::function<void()> asked)
{
    followSelectionEvents();
    if (!m_events) {
        Pasteboard::watchFormatsAsked(context, std::move(asked));
        return;
    }
    m_watch->formatsProgram = asked ? focusedProgram() : XClientProcess();
    m_watch->formatsContext = context;
    m_watch->formatsAsked = std::move(asked);
}

void SystemPasteboard::watchTargetRequests(QObject* context, std::function<void()> asked)
{
    followSelectionEvents();
    m_watch->requestsProgram = asked ? focusedProgram() : XClientProcess();
    m_watch->requestsContext = context;
    m_watch->requests = std::move(asked);
}

bool SystemPasteboard::transientTextAskedFor() const
{
    return m_watch->askedFor;
}

bool SystemPasteboard::transientTextReadByTarget() const
{
    // Without the X server's requests nobody's reads are seen.
    if (!m_events)
        return transientTextAskedFor();
    return m_watch->textReaders.readByTarget();
}

int SystemPasteboard::transientTextReadsByFocusedProgram() const
{
    return m_watch->textReaders.readsBy(focusedProgram());
}

bool SystemPasteboard::transientTextReadByFocusedProgram() const
{
    const XClientProcess focused = focusedProgram();
    return focused.client != 0 && m_watch->textReaders.readsBy(focused) > 0;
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
    // A program may take the clipboard as its primary selection is read (a word processor does). What this
    // process holds there, the person's clipboard put back, comes back then; a pasted phrase does not, as the
    // paste hears of its loss.
    std::optional<ClipboardSnapshot> heldHere;
    quint32 selectionClient = 0;
    if (readSelection && !readClipboard && board->ownsClipboard() && ownedHere(QClipboard::Clipboard)) {
        const QScopedValueRollback reading(ownRead, true);
        const QMimeData* data = board->mimeData(QClipboard::Clipboard);
        if (data && !data->hasFormat(transientMarkFormat())) {
            heldHere = withClipboard ? contents.clipboard : snapshot();
            selectionClient = ownerClient(XCB_ATOM_PRIMARY);
        }
    }
    auto putBackIfTaken = [alive = std::weak_ptr<ReadWatch>(m_watch), this, heldHere = std::move(heldHere),
                           selectionClient] {
        if (!heldHere || selectionClient == 0 || !alive.lock() ||
            ownerClient(clipboardSelection()) != selectionClient)
            return;
        restore(*heldHere);
    };
    readerThread().start([readClipboard, readSelection, guard = QPointer<QObject>(context),
                          contents = std::move(contents), ready = std::move(ready),
                          putBackIfTaken = std::move(putBackIfTaken)]() mutable {
        // The time limit counts from here, when the read starts, not from when it was asked for.
        const qint64 limitMs = qint64(kContentsLimitSeconds * 1000);
        const QDeadlineTimer deadline(limitMs);
        // The clipboard goes first: a program may take the clipboard as its primary selection is read (a word
        // processor does), and what it held before is the one asked for. The primary selection's short text
        // keeps a share of the time, whatever a slow clipboard owner takes.
        if (readClipboard) {
            X11SelectionReader::Result read = X11SelectionReader::read(
                {}, QByteArrayLiteral("CLIPBOARD"), false,
                QDeadlineTimer(readSelection ? limitMs - kSelectionShareMs : limitMs));
            contents.clipboard = std::move(read.snapshot);
            contents.clipboardUnknown = read.leftOut.contains(QStringLiteral("TARGETS"));
            contents.leftOut << read.leftOut;
        }
        if (readSelection) {
            const X11SelectionReader::Result read =
                X11SelectionReader::read({}, QByteArrayLiteral("PRIMARY"), true, deadline);
            contents.selectionText = read.snapshot.text();
            contents.selectionUnknown = !read.connected || !read.leftOut.isEmpty();
            for (const QString& format : read.leftOut)
                contents.leftOut << QStringLiteral("PRIMARY ") + format;
        }
        // The application object outlives every context, so the hop back is safe even if the context goes.
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [guard, contents = std::move(contents), ready = std::move(ready),
             putBackIfTaken = std::move(putBackIfTaken)] {
                putBackIfTaken();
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
    if (snapshot.isEmpty()) {
        clear();
        return;
    }
    catchUpWithServerTime();
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snapshot.formats)
        data->setData(format, bytes);
    followSelectionEvents();
    board->setMimeData(data, QClipboard::Clipboard);
    m_watch->askedSinceRestore = false;
    m_watch->targetsSinceRestore.clear();
}

void SystemPasteboard::setTransientText(const QString& text)
{
    QClipboard* board = clipboard();
    if (!board)
        return;
    followSelectionEvents();
    auto* data = new TransientMimeData(m_watch);
    data->setText(text);
    markTransient(*data);
    catchUpWithServerTime();
    board->setMimeData(data, QClipboard::Clipboard);
    m_watch->askedFor = false;
    m_watch->textReaders.clear();
    m_watch->heldBy = 0;
    m_watch->heldAtTakes.reset();
    m_watch->foreignReads.clear();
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

std::optional<QString> SystemPasteboard::textWithin(double limitSeconds) const
{
    if (!servedByAnotherProgram(clipboard(), QClipboard::Clipboard))
        return text();
    const X11SelectionReader::Result read = X11SelectionReader::read(
        {}, QByteArrayLiteral("CLIPBOARD"), true, QDeadlineTimer(qint64(limitSeconds * 1000)));
    return read.snapshot.text();
}

std::optional<QString> SystemPasteboard::selectionTextWithin(double limitSeconds) const
{
    QClipboard* board = clipboard();
    if (!board || !board->supportsSelection())
        return std::nullopt;
    if (!servedByAnotherProgram(board, QClipboard::Selection))
        return selectionText();
    const X11SelectionReader::Result read = X11SelectionReader::read(
        {}, QByteArrayLiteral("PRIMARY"), true, QDeadlineTimer(qint64(limitSeconds * 1000)));
    return read.snapshot.text();
}

void SystemPasteboard::serveUntilTaken(double limitSeconds)
{
    QClipboard* board = clipboard();
    xcb_connection_t* c = xcbConnection();
    if (!board || !c)
        return;
    followSelectionEvents();
    if (!m_events)
        return;
    if (ownerClient(internedAtom("CLIPBOARD_MANAGER")) != 0) {
        handOverToManager(limitSeconds);
        return;
    }
    if (!board->ownsClipboard() || !ownedHere(QClipboard::Clipboard) || !holdsPersonsContent(board))
        return;
    // A keeper asks for the list of formats, then for each of them, one after another: it has them all once
    // every format has been asked for (a keeper already at it when the quit came included) and it has been
    // quiet a moment, the answer to its last request handed over.
    QList<QSet<xcb_atom_t>> formats;
    {
        const QScopedValueRollback reading(ownRead, true);
        for (const QString& format : board->mimeData(QClipboard::Clipboard)->formats())
            if (!isBookkeepingFormat(format))
                formats << targetsOf(format);
    }
    constexpr qint64 quietMs = 100;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [this, &loop, &formats] {
        const auto asked = [this](const QSet<xcb_atom_t>& targets) {
            return targets.intersects(m_watch->targetsSinceRestore);
        };
        if (!ownedHere(QClipboard::Clipboard) ||
            (m_watch->askedSinceRestore && std::all_of(formats.cbegin(), formats.cend(), asked) &&
             m_watch->sinceClipboardRequest.elapsed() >= quietMs))
            loop.quit();
    });
    look.start(20);
    QTimer::singleShot(int(limitSeconds * 1000), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void SystemPasteboard::handOverToManager(double limitSeconds)
{
    QClipboard* board = clipboard();
    xcb_connection_t* c = xcbConnection();
    const bool clipboardHere = board->ownsClipboard() && ownedHere(QClipboard::Clipboard);
    const bool selectionHere =
        board->supportsSelection() && board->ownsSelection() && ownedHere(QClipboard::Selection);
    if (!clipboardHere && !selectionHere)
        return;
    // The manager is asked to save the clipboard as the protocol has it (SAVE_TARGETS, every format), and
    // reads it from this process meanwhile; its answer tells that it has it.
    bool saved = false;
    if (clipboardHere && holdsPersonsContent(board)) {
        const xcb_window_t requestor = xcb_generate_id(c);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t property = internedAtom("TALVO_SAVE_TARGETS");
        m_watch->handOverRequestor = requestor;
        m_watch->handedOver = false;
        xcb_convert_selection(c, requestor, internedAtom("CLIPBOARD_MANAGER"), internedAtom("SAVE_TARGETS"),
                              property, XCB_CURRENT_TIME);
        xcb_flush(c);
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [this, &loop] {
            if (m_watch->handedOver)
                loop.quit();
        });
        look.start(10);
        QTimer::singleShot(int(limitSeconds * 1000), &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        saved = m_watch->handedOver;
        m_watch->handOverRequestor = XCB_WINDOW_NONE;
        xcb_destroy_window(c, requestor);
        xcb_flush(c);
    }
    if (saved)
        return;
    // The manager did not take it in time (or there was nothing of the person's to give): the toolkit's own
    // hand-over as the application ends would wait for it for seconds. What this process holds is let go
    // now, as the process ending would let it go.
    if (clipboardHere)
        board->clear(QClipboard::Clipboard);
    if (selectionHere)
        board->clear(QClipboard::Selection);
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
    followSelectionEvents();
    auto* data = new TransientMimeData(m_watch);
    data->setText(text);
    markTransient(*data);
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

void SystemPasteboard::watchSelectionOwner(QObject* context, std::function<void()> changed)
{
    QObject::disconnect(m_selectionOwnerWatch);
    QClipboard* board = clipboard();
    if (!board || !changed || !context)
        return;
    m_selectionOwnerWatch =
        QObject::connect(board, &QClipboard::selectionChanged, context, std::move(changed));
}

quint64 SystemPasteboard::selectionOwner() const
{
    Display* display = X11Display::get();
    if (!display)
        return 0;
    return XGetSelectionOwner(display, XA_PRIMARY);
}

quint64 SystemPasteboard::clipboardOwner() const
{
    Display* display = X11Display::get();
    if (!display)
        return 0;
    return XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
}

std::optional<quint64> SystemPasteboard::clipboardTakes() const
{
    const_cast<SystemPasteboard*>(this)->followSelectionEvents();
    return m_watch->clipboardTakes;
}

namespace {

// Whether the program with the keyboard focus owns `selection`, over any connection of its own.
bool ownedByFocusedProgram(xcb_atom_t selection)
{
    return ClipboardReaders::sameProgram(programOf(xcbConnection(), ownerWindow(selection)),
                                         focusedProgram());
}

} // namespace

bool SystemPasteboard::selectionOwnedByFocusedProgram() const
{
    return ownedByFocusedProgram(XCB_ATOM_PRIMARY);
}

bool SystemPasteboard::clipboardOwnedByFocusedProgram() const
{
    return ownedByFocusedProgram(clipboardSelection());
}
