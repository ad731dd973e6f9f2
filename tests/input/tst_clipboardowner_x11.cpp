#include "BrowserTarget.h"
#include "ClipboardKeeper.h"
#include "ClipboardToSelectionCopier.h"
#include "InsertionTestEnvironment.h"
#include "SlowClipboardOwner.h"
#include "TargetProcess.h"
#include "XServerKeys.h"

#include "defaults/UserDefaults.h"
#include "input/ClipboardTextInsertion.h"
#include "input/TextSelectionService.h"
#include "pasteboard/Pasteboard.h"
#include "pasteboard/X11SelectionReader.h"
#include "scheduler/ManualScheduler.h"

#include <LogCapture.h>

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QMutex>
#include <QScreen>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>
#include <qpa/qplatformnativeinterface.h>

#include <csignal>
#include <memory>

namespace {

// How long another program may take to hold a selection it claimed, as seen from here, on a busy machine.
constexpr int kAnotherProgramMs = 30000;

// The X server's time of the last event Qt has seen, which it stamps its selection claims with.
xcb_timestamp_t lastTimeSeen()
{
    return xcb_timestamp_t(quintptr(QGuiApplication::platformNativeInterface()->nativeResourceForScreen(
        QByteArrayLiteral("apptime"), QGuiApplication::primaryScreen())));
}

// The X server's clock, read from the time of a property change on a window of a connection of its own.
class ServerClock
{
public:
    ServerClock()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        auto* reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, 11, "TALVO_CLOCK"), nullptr);
        m_atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    ~ServerClock() { xcb_disconnect(m_connection); }

    // Reads the clock until it shows a time after `time` (it counts milliseconds); false if it never does.
    bool passes(xcb_timestamp_t time)
    {
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            if (qint32(now() - time) > 0)
                return true;
        }
        return false;
    }

private:
    xcb_timestamp_t now()
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, m_atom, XCB_ATOM_INTEGER, 32, 0,
                            nullptr);
        xcb_flush(m_connection);
        while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection)) {
            const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
            const bool ours = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->atom == m_atom;
            const xcb_timestamp_t time = change->time;
            std::free(event);
            if (ours)
                return time;
        }
        return XCB_CURRENT_TIME;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
    xcb_atom_t m_atom = XCB_ATOM_NONE;
};

// Counts the requests for the clipboard that reach this process, and keeps the formats they ask for.
class ClipboardRequests : public QAbstractNativeEventFilter
{
public:
    ClipboardRequests() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~ClipboardRequests() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    int count = 0;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (type != "xcb_generic_event_t" || (event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        ++count;
        m_formats.append(reinterpret_cast<const xcb_selection_request_event_t*>(event)->target);
        return false;
    }

    // The names of the formats asked for from the `from`th request on.
    QByteArrayList formatsFrom(int from) const
    {
        QByteArrayList names;
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        for (qsizetype at = from; at < m_formats.size(); ++at) {
            auto* reply =
                xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, m_formats.at(at)), nullptr);
            names.append(reply
                             ? QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply))
                             : QByteArray());
            std::free(reply);
        }
        xcb_disconnect(connection);
        return names;
    }

private:
    QList<xcb_atom_t> m_formats;
};

// The X server's keys, after which another program takes the clipboard with its own text, once, the way
// tools that own every copy take it as Ctrl+V is pressed.
class KeysThenTakenClipboard : public KeyInjector
{
public:
    explicit KeysThenTakenClipboard(KeyInjector& keys)
        : m_keys(keys)
    {}
    SlowClipboardOwner taker;
    bool taken = false;

    bool send(const KeyChord& chord, QObject* context, std::function<void(bool)> sent,
              std::function<bool()> stillWanted = {}) override
    {
        return m_keys.send(
            chord, context,
            [this, sent = std::move(sent)](bool ok) {
                if (!taken)
                    taken = taker.start(
                        {{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("taken at Ctrl+V"), 0}}, 0);
                if (sent)
                    sent(ok);
            },
            std::move(stillWanted));
    }

private:
    KeyInjector& m_keys;
};

// Sends the keys at once, but tells that they went out only when the test says so, as a busy main thread
// hears of it late: the target may have read the paste by then.
class KeysToldLate : public KeyInjector
{
public:
    explicit KeysToldLate(KeyInjector& keys)
        : m_keys(keys)
    {}

    bool send(const KeyChord& chord, QObject* context, std::function<void(bool)> sent,
              std::function<bool()> stillWanted = {}) override
    {
        return m_keys.send(
            chord, context,
            [this, sent = std::move(sent)](bool ok) {
                m_told = [sent, ok] {
                    if (sent)
                        sent(ok);
                };
            },
            std::move(stillWanted));
    }
    bool holding() const { return bool(m_told); }
    void tell() { std::exchange(m_told, {})(); }

private:
    KeyInjector& m_keys;
    std::function<void()> m_told;
};

// Sends the keys, noting how many clipboards a manager had taken back when each paste's keys went out.
class KeysNotingTakeBacks : public KeyInjector
{
public:
    KeysNotingTakeBacks(KeyInjector& keys, const ClipboardKeeper& manager)
        : m_keys(keys)
        , m_manager(manager)
    {}
    QList<int> takenBackAtKeys;

    bool send(const KeyChord& chord, QObject* context, std::function<void(bool)> sent,
              std::function<bool()> stillWanted = {}) override
    {
        takenBackAtKeys << m_manager.takenBack();
        return m_keys.send(chord, context, std::move(sent), std::move(stillWanted));
    }

private:
    KeyInjector& m_keys;
    const ClipboardKeeper& m_manager;
};

// A clipboard manager as the desktop's protocol has it: it owns CLIPBOARD_MANAGER and, asked to save the
// clipboard (SAVE_TARGETS), reads every format of it and answers; or, hung, answers nothing.
class ClipboardManagerOwner
{
public:
    bool start(bool answers)
    {
        if (!m_x.connect())
            return false;
        xcb_connection_t* c = m_x.connection();
        m_manager = m_x.atom("CLIPBOARD_MANAGER");
        m_save = m_x.atom("SAVE_TARGETS");
        m_null = m_x.atom("NULL");
        xcb_set_selection_owner(c, m_x.window(), m_manager, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_manager), nullptr);
        const bool owns = owner && owner->owner == m_x.window();
        std::free(owner);
        m_x.serve([this, answers](const xcb_generic_event_t& event) {
            if ((event.response_type & 0x7f) != XCB_SELECTION_REQUEST)
                return;
            const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
            if (request.selection != m_manager || request.target != m_save)
                return;
            ++m_asked;
            if (!answers)
                return;
            const X11SelectionReader::Result read =
                X11SelectionReader::read({}, QByteArrayLiteral("CLIPBOARD"), false, QDeadlineTimer(3000));
            {
                QMutexLocker lock(&m_mutex);
                m_saved = read.snapshot;
            }
            m_x.answer(request, m_null, 32, 0, nullptr);
        });
        return owns;
    }
    int asked() const { return m_asked; }
    ClipboardSnapshot saved() const
    {
        QMutexLocker lock(&m_mutex);
        return m_saved;
    }

private:
    XSelectionOwner m_x;
    xcb_atom_t m_manager = XCB_ATOM_NONE;
    xcb_atom_t m_save = XCB_ATOM_NONE;
    xcb_atom_t m_null = XCB_ATOM_NONE;
    std::atomic<int> m_asked = 0;
    mutable QMutex m_mutex;
    ClipboardSnapshot m_saved;
};

// A clipboard keeper whose questions the test asks one by one, from the main thread: the list of formats
// first, then the data of some of them. The answers wait on its connection until they are looked at.
class KeeperAskingInSteps
{
public:
    bool start() { return m_x.connect(); }
    // Asks the clipboard's owner for `target`, into a property of its own.
    void ask(const QByteArray& target)
    {
        xcb_convert_selection(m_x.connection(), m_x.window(), m_x.atom("CLIPBOARD"), m_x.atom(target),
                              m_x.atom("TALVO_KEEPER_" + target), XCB_CURRENT_TIME);
        xcb_flush(m_x.connection());
    }
    // What the owner handed over for `target`; none until it has answered, empty when it refused.
    std::optional<QByteArray> answer(const QByteArray& target)
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_x.connection())) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
                m_answered.insert(notify->target, notify->property != XCB_ATOM_NONE);
            }
            std::free(event);
        }
        const xcb_atom_t atom = m_x.atom(target);
        if (!m_answered.contains(atom))
            return std::nullopt;
        if (!m_answered.value(atom))
            return QByteArray();
        xcb_connection_t* c = m_x.connection();
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c,
                                   xcb_get_property(c, 0, m_x.window(), m_x.atom("TALVO_KEEPER_" + target),
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
                                   nullptr);
        QByteArray bytes;
        if (reply)
            bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return bytes;
    }

private:
    XSelectionOwner m_x;
    QHash<xcb_atom_t, bool> m_answered;
};

} // namespace

// A paste into another program's field while a third program owns the X11 clipboard and is slow to hand it
// over, or never does.
class ClipboardOwnerX11Test : public QObject
{
    Q_OBJECT

private:
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    XServerKeys keys;

    // Two programs take the clipboard (or the primary selection) one after the other. Talvo hears of the
    // first, the last event it sees; the second comes later, unheard of: a claim stamped with the time of
    // that event is older than the second program's, and the X server would keep the second program as the
    // owner.
    static void takeClipboardUnheard(SlowClipboardOwner& first, SlowClipboardOwner& second,
                                     QClipboard::Mode mode = QClipboard::Clipboard)
    {
        const QByteArray selection =
            mode == QClipboard::Clipboard ? QByteArrayLiteral("CLIPBOARD") : QByteArrayLiteral("PRIMARY");
        QClipboard* board = QGuiApplication::clipboard();
        board->setText(QStringLiteral("Talvo's earlier text"), mode);
        QVERIFY(
            first.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("earlier"), 0}}, 0, selection));
        QTRY_VERIFY_WITH_TIMEOUT(mode == QClipboard::Clipboard ? !board->ownsClipboard()
                                                               : !board->ownsSelection(),
                                 kAnotherProgramMs);
        const xcb_timestamp_t lastSeen = lastTimeSeen();
        QVERIFY(lastSeen != XCB_CURRENT_TIME);
        ServerClock clock;
        QVERIFY(clock.passes(lastSeen));
        QVERIFY(second.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}}, 0,
                             selection));
    }

    // Dictates "Hello there" into `target` through the clipboard; when the user's clipboard was kept aside,
    // it is the other program's text again once the phrase is in.
    void insertThroughTheClipboard(TargetProcess& target, bool preserveClipboard)
    {
        ClipboardTextInsertion clipboard(keys.injector);
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), preserveClipboard));
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hello there"), 5000);
        if (!preserveClipboard)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && !clipboard.isSaving(), 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's text"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        defaults = std::make_unique<UserDefaults>(TestServices::scratchDir(QStringLiteral("clipboardowner")) +
                                                  QStringLiteral("/d.conf"));
        UserDefaults::setShared(defaults.get());
        Scheduler::setShared(&scheduler);
    }
    void cleanupTestCase()
    {
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }
    // Each test starts with a clipboard nobody owns, and Qt knowing it.
    void init() { QGuiApplication::clipboard()->clear(); }

    void thePhraseDoesNotWaitForTheClipboardOwner_data()
    {
        QTest::addColumn<int>("listDelayMs");
        QTest::addColumn<int>("textDelayMs");
        QTest::addColumn<int>("imageDelayMs");
        QTest::addColumn<bool>("busyThreadPool");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<bool>("imageKept");
        constexpr int never = SlowClipboardOwner::kNever;
        const QString kept = QStringLiteral("the user's text");
        QTest::newRow("quick owner") << 0 << 0 << 0 << false << kept << true;
        QTest::newRow("the image is never handed over") << 0 << 0 << never << false << kept << false;
        // The list and the text arrive after 0.2 s; the image would come after the time limit.
        QTest::newRow("every format slow") << 100 << 100 << 150 << false << kept << false;
        // Nothing of the clipboard is known, so nothing is put back: it is not emptied either.
        QTest::newRow("hung owner") << never << never << never << false << QStringLiteral("Hello there")
                                    << false;
        // The shared thread pool is taken by other work for longer than the time limit.
        QTest::newRow("busy thread pool") << 0 << 0 << 0 << true << kept << true;
    }
    void thePhraseDoesNotWaitForTheClipboardOwner()
    {
        QFETCH(int, listDelayMs);
        QFETCH(int, textDelayMs);
        QFETCH(int, imageDelayMs);
        QFETCH(bool, busyThreadPool);
        QFETCH(QString, textAfter);
        QFETCH(bool, imageKept);

        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit));
        const QByteArray png = QByteArrayLiteral("\x89PNG not really an image");
        SlowClipboardOwner owner;
        QVERIFY(owner.start(
            {{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), textDelayMs},
             {QByteArrayLiteral("image/png"), png, imageDelayMs}},
            listDelayMs));
        // As on a desktop, Talvo has heard that the clipboard is no longer its own before the phrase comes.
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);

        // The longest time the main thread went without running its event loop.
        QElapsedTimer sinceBeat;
        qint64 longestPause = 0;
        QTimer heartbeat;
        heartbeat.setInterval(5);
        connect(&heartbeat, &QTimer::timeout, this,
                [&] { longestPause = std::max(longestPause, sinceBeat.restart()); });

        QSemaphore release;
        auto freePool = qScopeGuard([&] {
            release.release(QThreadPool::globalInstance()->maxThreadCount());
            QThreadPool::globalInstance()->waitForDone();
        });
        if (busyThreadPool) {
            for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i)
                QThreadPool::globalInstance()->start([&release] { release.tryAcquire(1, 600); });
        }

        ClipboardTextInsertion clipboard(keys.injector);
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        sinceBeat.start();
        heartbeat.start();
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        const qint64 callMs = clock.elapsed();
        while (target.text() != QStringLiteral("Hello there") && clock.elapsed() < 5000)
            QTest::qWait(5);
        const qint64 insertedMs = clock.elapsed();
        heartbeat.stop();

        QCOMPARE(target.text(), QStringLiteral("Hello there"));
        // A read that waits for the owner stalls for the toolkit's clipboard timeout (seconds); the limits
        // leave room for a loaded machine.
        QVERIFY2(insertedMs < 2000, qPrintable(QString::number(insertedMs)));
        QVERIFY2(callMs < 250, qPrintable(QString::number(callMs)));
        QVERIFY2(longestPause < 250, qPrintable(QString::number(longestPause)));
        QCOMPARE(log.contains(QStringLiteral("📋 Clipboard formats not saved in time: ")), !imageKept);

        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        const QMimeData* restored = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(restored ? restored->text() : QString(), textAfter);
        QCOMPARE(restored ? restored->data(QStringLiteral("image/png")) : QByteArray(),
                 imageKept ? png : QByteArray());
    }

    // The person's clipboard comes back with every format its owner offered, each under its own name:
    // browsers ask for "text/plain;charset=utf-8" by that name, and get nothing from a clipboard without it.
    void theClipboardComesBackWithEveryFormat_data()
    {
        QTest::addColumn<QByteArrayList>("formats");
        QTest::newRow("a browser's copy")
            << QByteArrayList{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "text/html"};
        QTest::newRow("a GTK program's copy")
            << QByteArrayList{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"};
        QTest::newRow("only the UTF-8 plain text") << QByteArrayList{"text/plain;charset=utf-8"};
    }
    void theClipboardComesBackWithEveryFormat()
    {
        QFETCH(QByteArrayList, formats);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntry));
        QList<SlowClipboardOwner::Format> offered;
        for (const QByteArray& name : formats)
            offered.append({name,
                            name == "text/html" ? QByteArrayLiteral("<b>the user's</b> text")
                                                : QByteArrayLiteral("the user's text"),
                            0});
        SlowClipboardOwner owner;
        QVERIFY(owner.start(offered, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);

        insertThroughTheClipboard(target, true);
        for (const auto& format : std::as_const(offered)) {
            if (!format.name.contains('/'))
                continue;
            QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"),
                               QStringLiteral("-t"), QString::fromLatin1(format.name), QStringLiteral("-o")}),
                     format.bytes);
        }
    }

    // A format larger than one property comes in pieces, each asked for by taking the last; one larger than
    // the reader's limit is left out without being read to its end, and the other formats are still read.
    void largeFormatsComeInPieces_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("pieceBytes");
        QTest::addColumn<bool>("kept");
        constexpr qsizetype limit = X11SelectionReader::kMaxFormatBytes;
        QTest::newRow("an image in pieces") << qsizetype(1024 * 1024 + 7) << 64 * 1024 << true;
        QTest::newRow("an image of the largest size kept") << limit << 1024 * 1024 << true;
        QTest::newRow("an image over the largest size kept") << limit + 1 << 1024 * 1024 << false;
        QTest::newRow("an image far over the largest size kept")
            << limit + 4 * 1024 * 1024 << 1024 * 1024 << false;
    }
    void largeFormatsComeInPieces()
    {
        QFETCH(qsizetype, size);
        QFETCH(int, pieceBytes);
        QFETCH(bool, kept);
        QByteArray image(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            image[i] = char(i % 251); // pieces out of order or repeated would not match
        SlowClipboardOwner owner;
        QVERIFY(owner.start({{QByteArrayLiteral("image/png"), image, 0, pieceBytes},
                             {QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}},
                            0));

        // Time enough for any machine: what is looked at is what was read, not how fast.
        const X11SelectionReader::Result read =
            X11SelectionReader::read({}, QByteArrayLiteral("CLIPBOARD"), false, QDeadlineTimer(60000));
        QVERIFY(read.connected);
        QCOMPARE(read.snapshot.text().value_or(QString()), QStringLiteral("the user's text"));
        QByteArray taken;
        for (const auto& [format, bytes] : read.snapshot.formats) {
            if (format == QLatin1String("image/png"))
                taken = bytes;
        }
        const int pieces = int((size + pieceBytes - 1) / pieceBytes);
        if (kept) {
            QVERIFY(taken == image);
            QVERIFY(read.leftOut.isEmpty());
            QCOMPARE(owner.piecesSent(), pieces);
            QTRY_COMPARE(owner.transfersEnded(), 1);
        } else {
            QVERIFY(taken.isNull());
            QCOMPARE(read.leftOut, QStringList{QStringLiteral("image/png")});
            // Reading stops at the piece that goes over: the rest is never asked for (the reader's window
            // going away may ask for one more).
            const int limitPieces = int(X11SelectionReader::kMaxFormatBytes / pieceBytes) + 1;
            QVERIFY2(owner.piecesSent() <= limitPieces + 2, qPrintable(QString::number(owner.piecesSent())));
        }
    }

    // Two phrases come while the clipboard of a slow program is being put aside: each is pasted once, in
    // order, the second only after the field has taken the first, and the program's clipboard comes back.
    void phrasesArrivingTogetherArePastedOnceInOrder_data()
    {
        QTest::addColumn<bool>("afterTheQuestion");
        QTest::newRow("at once") << false;
        // As 80 ms apart: the owner has been asked for its clipboard and takes 100 ms to answer.
        QTest::newRow("while the owner is being asked") << true;
    }
    void phrasesArrivingTogetherArePastedOnceInOrder()
    {
        QFETCH(bool, afterTheQuestion);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntry));
        SlowClipboardOwner owner;
        QVERIFY(
            owner.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}}, 100));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);

        ClipboardTextInsertion clipboard(keys.injector);
        QVERIFY(clipboard.insertText(QStringLiteral("one "), true));
        // The second phrase comes once the other program has been asked, while it has not answered yet.
        if (afterTheQuestion)
            QTRY_VERIFY(owner.requests() > 0);
        QVERIFY(clipboard.insertText(QStringLiteral("two "), true));
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isSaving() && !clipboard.isPasting(), 5000);
        QCOMPARE(clipboard.waitingCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("one "), 3000);
        // The second phrase follows a moment after the first one's read.
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && clipboard.waitingCount() == 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("one two "), 3000);

        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        // Reading the clipboard from another program lets any paste still on its way arrive first.
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's text"));
        QCOMPARE(target.text(), QStringLiteral("one two "));
    }

    // On a busy machine the target gets the paste keys late and reads the clipboard only then: it must find
    // the phrase there, not the user's clipboard already put back.
    void aTargetThatReadsLateStillGetsThePhrase()
    {
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntry));
        SlowClipboardOwner owner;
        QVERIFY(
            owner.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}}, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);

        QVERIFY(::kill(pid_t(target.pid()), SIGSTOP) == 0);
        auto resume = qScopeGuard([&] { ::kill(pid_t(target.pid()), SIGCONT); });
        ClipboardTextInsertion clipboard(keys.injector);
        LogCapture log;
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        // The keys go out as soon as the user's clipboard is kept aside.
        QTRY_VERIFY(log.contains(QStringLiteral("📋 Simulated CMD+V paste action")));
        scheduler.advance(1.5);
        resume.dismiss();
        QVERIFY(::kill(pid_t(target.pid()), SIGCONT) == 0);

        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hello there"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting(), 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's text"));
        QCOMPARE(target.text(), QStringLiteral("Hello there"));
    }

    // A field busy past the read limit: the phrase is told as not typed and kept on the clipboard, as
    // dictation keeps it. When the field wakes it reads for the keys it got before, with their time, which is
    // older than the keeping: it still finds the phrase, and the person's clipboard comes back once it has
    // read.
    void aFieldBusyPastTheReadLimitPastesThePhraseKeptForIt()
    {
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntry));
        SlowClipboardOwner owner;
        QVERIFY(
            owner.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}}, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);

        QVERIFY(::kill(pid_t(target.pid()), SIGSTOP) == 0);
        auto resume = qScopeGuard([&] { ::kill(pid_t(target.pid()), SIGCONT); });
        ClipboardTextInsertion clipboard(keys.injector);
        QList<bool> keptOnClipboard;
        clipboard.setNotRead([&](const QString& text) {
            clipboard.keepText(text, [&](bool onClipboard) { keptOnClipboard << onClipboard; });
        });
        LogCapture log;
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        QTRY_VERIFY(log.contains(QStringLiteral("📋 Simulated CMD+V paste action")));
        scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QTRY_COMPARE_WITH_TIMEOUT(keptOnClipboard, QList<bool>{true}, 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && !clipboard.isSaving(), 5000);

        resume.dismiss();
        QVERIFY(::kill(pid_t(target.pid()), SIGCONT) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hello there"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
            QByteArray("the user's text"), 5000);
        QCOMPARE(target.text(), QStringLiteral("Hello there"));
    }

    // A browser reads a paste twice, asking for the clipboard's formats in between, and drops the paste when
    // the clipboard has changed by its second read; on a busy machine that read comes well after the quiet
    // delay. The phrase waiting behind goes on the clipboard only after it.
    void aPasteReadTwiceKeepsItsTextUntilTheSecondRead()
    {
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntryReadingTwice));
        ClipboardTextInsertion clipboard(keys.injector);
        LogCapture log;
        QVERIFY(clipboard.insertText(QStringLiteral("one "), true));
        QVERIFY(clipboard.insertText(QStringLiteral("two "), true));
        QTRY_COMPARE_WITH_TIMEOUT(target.pastesReadOnce(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting(), 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds * 4); // the target is busy
        QCOMPARE(log.count(QStringLiteral("📋 Paste keys: Ctrl+V")), 1);
        QCOMPARE(Pasteboard::shared().text(), std::optional<QString>(QStringLiteral("one ")));
        target.readAgain();
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("one "), 5000);

        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds);
        QTRY_COMPARE_WITH_TIMEOUT(target.pastesReadOnce(), 2, 5000);
        target.readAgain();
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("one two "), 5000);
        scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.05);
        QTRY_VERIFY(!clipboard.isPasting() && !clipboard.isRestorePending());
        QCOMPARE(target.text(), QStringLiteral("one two "));
    }

    // GNOME's window manager copies every new clipboard at once. Its read is not the target's: two phrases
    // into a field that is slow to read each get their own text, in order, however early it reads. Chromium
    // reads one paste more than once, from its browser process: the next phrase waits until it is done, also
    // one that comes the moment the first read is heard of.
    void aClipboardKeeperIsNotTakenForTheTarget_data()
    {
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("secondAfterTheRead");
        QTest::newRow("a GTK entry") << false << false;
        QTest::newRow("a Chromium page") << true << false;
        QTest::newRow("a Chromium page, the second phrase just after the first read") << true << true;
    }
    void aClipboardKeeperIsNotTakenForTheTarget()
    {
        QFETCH(bool, browser);
        QFETCH(bool, secondAfterTheRead);
        TargetProcess entry;
        std::unique_ptr<BrowserTarget> page;
        if (browser) {
            page = std::make_unique<BrowserTarget>(
                TestServices::scratchDir(QStringLiteral("clipboardowner-chromium")), false);
            QVERIFY(page->open(QStringLiteral("input")));
        } else {
            QVERIFY(entry.start(TargetProcess::GtkEntry));
        }
        const auto typed = [&] {
            return browser ? page->text(QStringLiteral("input")) : entry.text();
        };
        const pid_t pid = pid_t(browser ? page->pid() : entry.pid());
        ClipboardKeeper keeper;
        QVERIFY(keeper.start(ClipboardKeeper::copies));

        QVERIFY(::kill(pid, SIGSTOP) == 0);
        auto resume = qScopeGuard([&] { ::kill(pid, SIGCONT); });
        ClipboardTextInsertion clipboard(keys.injector);
        QVERIFY(clipboard.insertText(QStringLiteral("one "), true));
        if (!secondAfterTheRead)
            QVERIFY(clipboard.insertText(QStringLiteral("two "), true));
        // The keeper has copied the first phrase, and Talvo has heard of its read, before the target wakes.
        QTRY_COMPARE_WITH_TIMEOUT(keeper.lastCopy(), QByteArray("one "), 5000);
        QCoreApplication::processEvents();
        QCOMPARE(Pasteboard::shared().text(), std::optional<QString>(QStringLiteral("one ")));
        QTimer second;
        if (secondAfterTheRead) {
            // Asked for on the first turn of the event loop after Talvo has heard of the target's read.
            second.setInterval(0);
            connect(&second, &QTimer::timeout, this, [&] {
                if (clipboard.isPasting())
                    return;
                second.stop();
                clipboard.insertText(QStringLiteral("two "), true);
            });
            second.start();
        }
        resume.dismiss();
        QVERIFY(::kill(pid, SIGCONT) == 0);

        // The second phrase waits a moment after the first one's read: a browser reads one paste more than
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("one "), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && !second.isActive(), 5000);
        QCOMPARE(clipboard.waitingCount(), 1);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds);
        QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("one two "), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && clipboard.waitingCount() == 0, 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCOMPARE(typed(), QStringLiteral("one two "));
    }

    // GNOME's window manager also owns the clipboard with its last copy when the owner lets it go. A
    // clipboard that was empty before a phrase comes back empty: the keeper is not left to bring the phrase
    // back.
    void anEmptyClipboardComesBackEmptyBesideAKeeper()
    {
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntry));
        ClipboardKeeper keeper;
        QVERIFY(keeper.start(ClipboardKeeper::copies));

        ClipboardTextInsertion clipboard(keys.injector);
        LogCapture log;
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hello there"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(keeper.lastCopy(), QByteArray("Hello there"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && !clipboard.isSaving(), 5000);
        QVERIFY(log.contains(QStringLiteral("📋 No clipboard content to save")));
        const int ownersBefore = keeper.ownersSeen();
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QVERIFY(log.contains(QStringLiteral("📋 Restored original clipboard content")));
        // The keeper has heard of what the restore did to the clipboard, and done what it does.
        QTRY_VERIFY_WITH_TIMEOUT(keeper.ownersSeen() > ownersBefore, 5000);

        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray());
        QCOMPARE(keeper.keptAlive(), 0);
        QCOMPARE(target.text(), QStringLiteral("Hello there"));
    }

    // A program takes the clipboard as Ctrl+V is pressed, before the target has read it, as tools that own
    // every copy do (or the person copies something that moment). The phrase is told as not typed, and that
    // program's copy stands: it is what the clipboard holds once the pastes are over. A target that reads
    // only after Talvo has heard of the copy pastes nothing of it; an awake target may read first, and then
    // pastes the copy, which Talvo cannot prevent without emptying a clipboard that may be the person's.
    void aClipboardTakenAtThePasteKeysStands_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("asleep");
        QTest::newRow("a Qt line edit reading late") << int(TargetProcess::QtLineEdit) << true;
        QTest::newRow("a GTK entry reading late") << int(TargetProcess::GtkEntry) << true;
        QTest::newRow("a Qt line edit awake") << int(TargetProcess::QtLineEdit) << false;
        QTest::newRow("a GTK entry awake") << int(TargetProcess::GtkEntry) << false;
    }
    void aClipboardTakenAtThePasteKeysStands()
    {
        QFETCH(int, kind);
        QFETCH(bool, asleep);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::Kind(kind)));
        SlowClipboardOwner owner;
        QVERIFY(
            owner.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}}, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);
        if (asleep)
            QVERIFY(::kill(pid_t(target.pid()), SIGSTOP) == 0);
        auto resume = qScopeGuard([&] { ::kill(pid_t(target.pid()), SIGCONT); });
        KeysThenTakenClipboard takingKeys(keys.injector);
        ClipboardTextInsertion clipboard(takingKeys);
        QStringList taken;
        clipboard.setTaken([&](const QString& text) { taken << text; });
        ClipboardRequests requests;
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        QTRY_VERIFY_WITH_TIMEOUT(takingKeys.taken, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(taken, QStringList{QStringLiteral("Hello there")}, 5000);
        if (asleep) {
            // The target wakes and asks for the clipboard.
            const int before = requests.count;
            resume.dismiss();
            QVERIFY(::kill(pid_t(target.pid()), SIGCONT) == 0);
            // It has read to the end: a GTK entry given an empty text asks again in three older formats, the
            // last of them STRING.
            const QByteArray lastAsked = kind == TargetProcess::GtkEntry ? "STRING" : "UTF8_STRING";
            QTRY_VERIFY_WITH_TIMEOUT(requests.formatsFrom(before).contains(lastAsked), 5000);
        }

        // The next phrase goes in after it, and the copy is the clipboard after them both.
        scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QVERIFY(clipboard.insertText(QStringLiteral("after"), true));
        QTRY_VERIFY_WITH_TIMEOUT(target.text().endsWith(QStringLiteral("after")), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && !clipboard.isSaving(), 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("taken at Ctrl+V"));
        QVERIFY(!target.text().contains(QStringLiteral("Hello there")));
        if (asleep)
            QCOMPARE(target.text(), QStringLiteral("after"));
        else if (target.text() != QStringLiteral("after"))
            qInfo() << "the awake target read the copy first:" << target.text();
    }

    // The focused window does nothing with the paste keys, and does not read the phrase: it is told as not
    // typed, and stays on the clipboard for a program that reads it later, in place of the user's clipboard.
    // A clipboard keeper (as on GNOME) reads every new clipboard at once: its read types nothing, and the
    // phrase is told and stays all the same.
    void aPasteNoProgramAsksForStaysOnTheClipboard_data()
    {
        QTest::addColumn<bool>("keeperRunning");
        QTest::newRow("nobody asks") << false;
        QTest::newRow("a clipboard keeper asks") << true;
    }
    void aPasteNoProgramAsksForStaysOnTheClipboard()
    {
        QFETCH(bool, keeperRunning);
        // A program of its own: the keeper runs in this process, and a window of this process would be the
        // keeper's program.
        TargetProcess window;
        QVERIFY(window.start(TargetProcess::QtCanvas));
        SlowClipboardOwner owner;
        QVERIFY(
            owner.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}}, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);
        ClipboardKeeper keeper;
        if (keeperRunning)
            QVERIFY(keeper.start(ClipboardKeeper::copies));

        ClipboardTextInsertion clipboard(keys.injector);
        QStringList notRead;
        clipboard.setNotRead([&](const QString& text) { notRead << text; });
        LogCapture log;
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        // Ctrl and V are let go of in the window: the keys are in, and it did nothing with them.
        QTRY_VERIFY_WITH_TIMEOUT(window.keysReleased() >= 2, 5000);
        if (keeperRunning)
            QTRY_COMPARE_WITH_TIMEOUT(keeper.lastCopy(), QByteArray("Hello there"), 5000);
        QVERIFY(clipboard.isPasting());
        scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QCOMPARE(notRead, QStringList{QStringLiteral("Hello there")});
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && !clipboard.isSaving(), 5000);
        QVERIFY(!log.contains(QStringLiteral("📋 Restored original clipboard content")));

        // A program that reads only now finds the phrase.
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("Hello there"));
    }

    // Talvo quits a moment after it put the person's clipboard back: a keeper that copies every new
    // clipboard is given it before the process lets it go, and keeps it alive afterwards.
    void thePersonsClipboardOutlivesTheQuitBesideAKeeper()
    {
        ClipboardKeeper keeper;
        QVERIFY(keeper.start(ClipboardKeeper::copies));
        ClipboardSnapshot theirs;
        theirs.formats = {{QStringLiteral("text/plain"), QByteArrayLiteral("the user's own text")}};
        Pasteboard::shared().restore(theirs);
        Pasteboard::shared().serveUntilTaken(1.0);
        // The process ends: it owns the clipboard no more.
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        QTRY_COMPARE_WITH_TIMEOUT(
            runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
            QByteArray("the user's own text"), 5000);
    }

    // Talvo quits while a keeper is reading the person's clipboard: it has the list of formats, and asks for
    // their data as the quit serves the clipboard. The serve lasts until every format has been asked for.
    void theQuitServesAKeeperThatIsStillReading()
    {
        ClipboardSnapshot theirs;
        theirs.formats = {{QStringLiteral("text/plain"), QByteArrayLiteral("the user's own text")},
                          {QStringLiteral("text/html"), QByteArrayLiteral("<b>the user's own text</b>")}};
        Pasteboard::shared().restore(theirs);
        KeeperAskingInSteps keeper;
        QVERIFY(keeper.start());
        keeper.ask(QByteArrayLiteral("TARGETS"));
        QTRY_VERIFY_WITH_TIMEOUT(keeper.answer(QByteArrayLiteral("TARGETS")).has_value(), 5000);
        // Its next questions come once the quit serves.
        QTimer::singleShot(0, [&keeper] {
            keeper.ask(QByteArrayLiteral("UTF8_STRING"));
            keeper.ask(QByteArrayLiteral("text/html"));
        });
        // Ends once both were asked for: a long bound keeps a loaded machine from cutting it short.
        Pasteboard::shared().serveUntilTaken(30.0);
        // The process ends: it owns the clipboard no more.
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        QTRY_COMPARE_WITH_TIMEOUT(keeper.answer(QByteArrayLiteral("UTF8_STRING")),
                                  std::optional(QByteArray("the user's own text")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(keeper.answer(QByteArrayLiteral("text/html")),
                                  std::optional(QByteArray("<b>the user's own text</b>")), 5000);
    }

    // Talvo quits a moment after it put the person's clipboard back, beside a clipboard manager: the manager
    // is asked to save it, every format, within the quit's bound. A manager that does not answer (stopped)
    // finds the clipboard and the primary selection let go within that bound, so that the toolkit's own
    // hand-over as the application ends, which would wait seconds for it, has nothing left to wait for.
    void aClipboardManagerIsHandedTheClipboardWithinTheQuitsBound_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("a manager that answers") << true;
        QTest::newRow("a stopped manager") << false;
    }
    void aClipboardManagerIsHandedTheClipboardWithinTheQuitsBound()
    {
        QFETCH(bool, answers);
        ClipboardManagerOwner manager;
        QVERIFY(manager.start(answers));
        ClipboardSnapshot theirs;
        theirs.formats = {{QStringLiteral("text/plain"), QByteArrayLiteral("the user's own text")},
                          {QStringLiteral("text/html"), QByteArrayLiteral("<b>the user's own text</b>")}};
        Pasteboard::shared().restore(theirs);
        Pasteboard::shared().restoreSelectionText(QStringLiteral("the user's selection"));
        QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
        // Ends as soon as the manager answers: a long bound keeps a loaded machine from cutting it short.
        Pasteboard::shared().serveUntilTaken(answers ? 30.0 : 0.3);
        QTRY_COMPARE_WITH_TIMEOUT(manager.asked(), 1, 5000);
        if (answers) {
            const ClipboardSnapshot saved = manager.saved();
            QCOMPARE(saved.data(QStringLiteral("text/plain")), QByteArrayLiteral("the user's own text"));
            QCOMPARE(saved.data(QStringLiteral("text/html")),
                     QByteArrayLiteral("<b>the user's own text</b>"));
        } else {
            QVERIFY(!QGuiApplication::clipboard()->ownsClipboard());
            QVERIFY(!QGuiApplication::clipboard()->ownsSelection());
        }
    }

    // Quit reads another program's clipboard only where something of the person's waits to come back over
    // it, and within its bound: a program that took the clipboard and is stopped (it answers nothing) holds
    // the quit no longer than that, where the toolkit would wait seconds for each question.
    void quitWaitsOnNoClipboardOwner()
    {
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntry));
        SlowClipboardOwner person;
        QVERIFY(
            person.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}}, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);
        ClipboardTextInsertion clipboard(keys.injector);
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hello there"), 5000);
        // Read, and held a moment for more reads: a program that answers nothing takes the clipboard.
        SlowClipboardOwner hung;
        QVERIFY(hung.start(
            {{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("never"), SlowClipboardOwner::kNever}},
            SlowClipboardOwner::kNever));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);
        QVERIFY(clipboard.hasStoredClipboard());
        QElapsedTimer quitting;
        quitting.start();
        const QList<UntypedPhrase> untyped = clipboard.quit();
        QVERIFY2(quitting.elapsed() < 2000, qPrintable(QString::number(quitting.elapsed())));
        QCOMPARE(untyped, QList<UntypedPhrase>());
        QVERIFY(clipboard.hasQuit());
        // The line is closed.
        QVERIFY(!clipboard.insertText(QStringLiteral("after quit"), true));
        QCOMPARE(target.text(), QStringLiteral("Hello there"));
    }

    // A clipboard manager takes every new clipboard back as its own copy, the dictated text too: the user's
    // clipboard is put back over it, once, and the manager keeps that. A phrase asked for while the manager
    // holds the one before does not take that one for the user's clipboard.
    void aManagerTakingThePhraseBackGetsTheUsersClipboard_data()
    {
        QTest::addColumn<QStringList>("phrases");
        QTest::newRow("one phrase") << QStringList{"Hello there"};
        QTest::newRow("a second phrase waiting") << QStringList{"Hello there", " again"};
    }
    void aManagerTakingThePhraseBackGetsTheUsersClipboard()
    {
        QFETCH(QStringList, phrases);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntry));
        ClipboardKeeper manager;
        QVERIFY(manager.start(ClipboardKeeper::takesBack));
        QGuiApplication::clipboard()->setText(QStringLiteral("the user's text"));
        QTRY_VERIFY_WITH_TIMEOUT(manager.takenBack() == 1 && !QGuiApplication::clipboard()->ownsClipboard(),
                                 kAnotherProgramMs);

        ClipboardTextInsertion clipboard(keys.injector);
        QString typed;
        for (qsizetype i = 0; i < phrases.size(); ++i) {
            // The target reads only once the manager has taken the phrase back: from the manager.
            QVERIFY(::kill(pid_t(target.pid()), SIGSTOP) == 0);
            auto resume = qScopeGuard([&] { ::kill(pid_t(target.pid()), SIGCONT); });
            QVERIFY(clipboard.insertText(phrases[i], true));
            if (i > 0) // it waits for the read limit of the one before
                scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
            QTRY_VERIFY_WITH_TIMEOUT(manager.takenBack() == 2 + i, 5000);
            resume.dismiss();
            QVERIFY(::kill(pid_t(target.pid()), SIGCONT) == 0);
            typed += phrases[i];
            QTRY_COMPARE_WITH_TIMEOUT(target.text(), typed, 5000);
        }
        // The manager served the target, so its read was not seen: the paste has the whole read limit.
        scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QTRY_VERIFY_WITH_TIMEOUT(manager.takenBack() == 2 + phrases.size(), 5000);
        QCOMPARE(manager.lastCopy(), QByteArray("the user's text"));
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's text"));
        QCOMPARE(target.text(), typed);
    }

    // A browser drops a paste whose clipboard changes owner while it reads it. Once a manager has been seen
    // taking a phrase back, the next phrases' keys go out only after it has taken each of them back, and the
    // target reads the manager's copy whole.
    void thePasteKeysWaitForTheManagerToTakeThePhraseBack()
    {
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntry));
        ClipboardKeeper manager;
        QVERIFY(manager.start(ClipboardKeeper::takesBack));
        QGuiApplication::clipboard()->setText(QStringLiteral("the user's text"));
        QTRY_VERIFY_WITH_TIMEOUT(manager.takenBack() == 1 && !QGuiApplication::clipboard()->ownsClipboard(),
                                 kAnotherProgramMs);

        KeysNotingTakeBacks notingKeys(keys.injector, manager);
        ClipboardTextInsertion clipboard(notingKeys);
        const QStringList phrases = {QStringLiteral("Hello there"), QStringLiteral(" again"),
                                     QStringLiteral(" and more")};
        LogCapture log;
        QString typed;
        for (qsizetype i = 0; i < phrases.size(); ++i) {
            QVERIFY(clipboard.insertText(phrases[i], true));
            typed += phrases[i];
            QTRY_COMPARE_WITH_TIMEOUT(target.text(), typed, 5000);
            // The manager's take-back has been read: a read limit that ends while that read is under way
            // waits for its answer, on the clock the test moves.
            QTRY_COMPARE_WITH_TIMEOUT(
                log.count(QStringLiteral("📋 Another program holds the pasted text now, the paste goes on")),
                int(i) + 1, 5000);
            // The manager served the target: the paste has its whole read limit.
            scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
            QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting(), 5000);
        }
        QCOMPARE(notingKeys.takenBackAtKeys.size(), phrases.size());
        // The first phrase's keys go out at once: no manager has been seen yet.
        QCOMPARE(notingKeys.takenBackAtKeys.mid(1), (QList<int>{3, 4}));
        scheduler.advance(0);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isRestorePending() && !clipboard.isPuttingBack(), 5000);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's text"));
        QCOMPARE(target.text(), typed);
    }

    // The manager takes the phrase back only after the target has read it, before Talvo has heard of that
    // read: the phrase was typed, and the clipboard the manager took is still the phrase, not a copy of the
    // person's. Their clipboard is put back over it.
    void aManagerTakingBackAPhraseAlreadyReadGetsTheUsersClipboard()
    {
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntry));
        SlowClipboardOwner owner;
        QVERIFY(
            owner.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}}, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);

        KeysToldLate lateKeys(keys.injector);
        ClipboardTextInsertion clipboard(lateKeys);
        QStringList taken;
        clipboard.setTaken([&](const QString& text) { taken << text; });
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hello there"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(lateKeys.holding(), 5000);
        lateKeys.tell();
        SlowClipboardOwner manager;
        QVERIFY(manager.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("Hello there"), 0}}, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting(), 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        scheduler.advance(0);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isRestorePending() && !clipboard.isPuttingBack(), 5000);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's text"));
        QCOMPARE(taken, QStringList());
        QCOMPARE(target.text(), QStringLiteral("Hello there"));
    }

    // A manager that copies every clipboard to the primary selection copies the phrase there too. Where its
    // copy of the phrase lands after the person's clipboard is back (its copy of that dropped), or lands
    // before and its copy of the person's clipboard is dropped, a middle-click still pastes what the person
    // had selected before, not the phrase; also when the next phrase begins as the late copy lands.
    void aPhraseCopiedToThePrimarySelectionDoesNotStayThere_data()
    {
        QTest::addColumn<bool>("landsAfterTheRestore");
        QTest::addColumn<bool>("nextPhraseAsItLands");
        QTest::newRow("the copy lands after the clipboard is back") << true << false;
        QTest::newRow("the copy lands before, the next one is dropped") << false << false;
        QTest::newRow("the copy lands after, as the next phrase begins") << true << true;
    }
    void aPhraseCopiedToThePrimarySelectionDoesNotStayThere()
    {
        QFETCH(bool, landsAfterTheRestore);
        QFETCH(bool, nextPhraseAsItLands);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit));
        SlowClipboardOwner selection;
        QVERIFY(selection.start(
            {{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the person's selection"), 0}}, 0,
            QByteArrayLiteral("PRIMARY")));
        SlowClipboardOwner owner;
        QVERIFY(
            owner.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}}, 0));
        ClipboardToSelectionCopier manager;
        QVERIFY(manager.start());
        if (landsAfterTheRestore)
            manager.hold();

        ClipboardTextInsertion clipboard(keys.injector);
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hello there"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && !clipboard.isSaving(), 5000);
        if (landsAfterTheRestore) {
            QTRY_COMPARE_WITH_TIMEOUT(manager.waiting(), QByteArrayList{"Hello there"}, 5000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(manager.owned(), QByteArray("Hello there"), 5000);
            manager.hold();
        }
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        // The manager has read the person's clipboard put back.
        QTRY_VERIFY_WITH_TIMEOUT(manager.waiting().contains("the user's text"), 5000);
        QString typed = QStringLiteral("Hello there");
        if (landsAfterTheRestore)
            manager.landFirst();
        else
            manager.dropAll();
        if (nextPhraseAsItLands) {
            // Before Talvo has heard that the primary selection changed.
            QVERIFY(clipboard.insertText(QStringLiteral(" again"), true));
            typed += QStringLiteral(" again");
            QTRY_COMPARE_WITH_TIMEOUT(target.text(), typed, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && !clipboard.isSaving(), 5000);
            scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
            QTRY_VERIFY_WITH_TIMEOUT(manager.waiting().contains("the user's text"), 5000);
            manager.dropAll();
        }

        QTRY_COMPARE_WITH_TIMEOUT(
            runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")}),
            QByteArray("the person's selection"), 5000);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's text"));
        QCOMPARE(target.text(), typed);
    }

    // The person selects the words just dictated in the field (Ctrl+A) before the primary selection's watch
    // is over: that selection is theirs, not a manager's copy of the phrase, and stays.
    void thePersonsSelectionOfThePhraseStays_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("a Qt line edit") << int(TargetProcess::QtLineEdit);
        QTest::newRow("a GTK entry") << int(TargetProcess::GtkEntry);
    }
    void thePersonsSelectionOfThePhraseStays()
    {
        QFETCH(int, kind);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::Kind(kind)));
        SlowClipboardOwner selection;
        QVERIFY(selection.start(
            {{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the person's selection"), 0}}, 0,
            QByteArrayLiteral("PRIMARY")));
        ClipboardTextInsertion clipboard(keys.injector);
        LogCapture log;
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hello there"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && !clipboard.isSaving(), 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);

        bool selected = false;
        QVERIFY(keys.injector.send(KeyChord::selectAll(), this, [&](bool ok) { selected = ok; }));
        QTRY_VERIFY_WITH_TIMEOUT(selected, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")}),
            QByteArray("Hello there"), 5000);
        // Talvo has looked at the new selection.
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("📋 The person selected a pasted text in the field, leaving it")) ||
                log.contains(QStringLiteral("📋 Put the primary selection back over a pasted text another "
                                            "program had copied to it")),
            5000);
        scheduler.advance(0.1);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")}),
                 QByteArray("Hello there"));
    }

    // Talvo's event loop turned only after a program that took the clipboard from it had gone again, so Qt
    // took the loss for its own giving up and still answers that it owns the clipboard. The clipboard that
    // a third program holds now is the one put aside and brought back, not Talvo's old one.
    void theClipboardKeptIsTheOneTheXServerNames()
    {
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit));
        QGuiApplication::clipboard()->setText(QStringLiteral("Talvo's earlier text"));
        QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
        {
            SlowClipboardOwner passing;
            QVERIFY(passing.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("gone"), 0}}, 0));
        }
        // Talvo hears of the loss now, with the clipboard's owner gone.
        QGuiApplication::sync();
        QCoreApplication::processEvents();
        SlowClipboardOwner owner;
        QVERIFY(
            owner.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), 0}}, 0));

        insertThroughTheClipboard(target, true);
    }

    // Another program took the clipboard after the last event Talvo saw, and no event reached Talvo since.
    // The field gets the phrase all the same, not the other program's text.
    void aClipboardTakenSinceTheLastEventStillGetsThePhrase_data()
    {
        QTest::addColumn<bool>("preserveClipboard");
        QTest::newRow("the phrase written at once") << false;
        QTest::newRow("the phrase written after the clipboard is kept aside") << true;
    }
    void aClipboardTakenSinceTheLastEventStillGetsThePhrase()
    {
        QFETCH(bool, preserveClipboard);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit));
        SlowClipboardOwner earlier;
        SlowClipboardOwner owner;
        takeClipboardUnheard(earlier, owner);
        if (QTest::currentTestFailed())
            return;

        insertThroughTheClipboard(target, preserveClipboard);
    }

    // Each way Talvo writes the clipboard or the primary selection takes it, however recently another program
    // took it unheard.
    void aWriteTakesTheClipboardTakenUnheard_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("primary");
        QTest::addColumn<QByteArray>("read"); // what another program reads from it afterwards
        QTest::newRow("text passing through") << "transient" << false << QByteArray("Hello there");
        QTest::newRow("emptied") << "clear" << false << QByteArray();
        QTest::newRow("put back") << "restore" << false << QByteArray("the kept text");
        QTest::newRow("selection passing through") << "transient" << true << QByteArray("Hello there");
        QTest::newRow("selection put back") << "restore" << true << QByteArray("the kept text");
    }
    void aWriteTakesTheClipboardTakenUnheard()
    {
        QFETCH(QString, write);
        QFETCH(bool, primary);
        QFETCH(QByteArray, read);
        SlowClipboardOwner earlier;
        SlowClipboardOwner owner;
        takeClipboardUnheard(earlier, owner, primary ? QClipboard::Selection : QClipboard::Clipboard);
        if (QTest::currentTestFailed())
            return;

        Pasteboard& pasteboard = Pasteboard::shared();
        const QString text = write == QLatin1String("transient") ? QStringLiteral("Hello there")
                                                                 : QStringLiteral("the kept text");
        if (write == QLatin1String("clear")) {
            pasteboard.clear();
        } else if (primary && write == QLatin1String("transient")) {
            pasteboard.setTransientSelectionText(text);
        } else if (primary) {
            pasteboard.restoreSelectionText(text);
        } else if (write == QLatin1String("transient")) {
            pasteboard.setTransientText(text);
        } else {
            ClipboardSnapshot kept;
            kept.formats = {{QStringLiteral("text/plain"), text.toUtf8()}};
            pasteboard.restore(kept);
        }
        QCOMPARE(runXclip({QStringLiteral("-selection"),
                           primary ? QStringLiteral("primary") : QStringLiteral("clipboard"),
                           QStringLiteral("-o")}),
                 read);
    }

    // The selected text is to be copied with Ctrl+C while a hung program still owns the clipboard: putting
    // its clipboard aside must not hold up the main thread, and as it cannot be put aside, no copy is made
    // over it (the copy would take for good what that program holds).
    void capturingASelectionDoesNotWaitForTheClipboardOwner()
    {
        // The desktop around the capture is faked; the clipboard is the X server's.
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
        auto restoreShared = qScopeGuard([this] {
            UserDefaults::setShared(defaults.get());
            Scheduler::setShared(&scheduler);
        });
        InsertionTestEnvironment env(QStringLiteral("clipboardowner-selection"));
        env.workspace.app = RunningApplication{100, QStringLiteral("gedit"), QStringLiteral("Gedit"), 5};
        FakeAccessibility::Node node;
        node.role = QStringLiteral("AXTextArea");
        node.focused = true;
        env.accessibility.nodes[QStringLiteral("focused")] = node;
        env.accessibility.focused = QStringLiteral("focused");
        env.keys.onSend = [](const KeyChord& chord) {
            if (chord == KeyChord::copy())
                QGuiApplication::clipboard()->setText(QStringLiteral("the selected words"));
        };

        SlowClipboardOwner owner;
        constexpr int never = SlowClipboardOwner::kNever;
        QVERIFY(owner.start({{QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("the user's text"), never}},
                            never));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kAnotherProgramMs);

        QElapsedTimer sinceBeat;
        qint64 longestPause = 0;
        QTimer heartbeat;
        heartbeat.setInterval(5);
        connect(&heartbeat, &QTimer::timeout, this,
                [&] { longestPause = std::max(longestPause, sinceBeat.restart()); });

        TextSelectionService service(env.keys);
        service.setAccessibilityRunner([](auto work, auto then) { then(work()); });
        std::optional<QString> captured;
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        sinceBeat.start();
        heartbeat.start();
        service.getSelectedText(this, [&](const std::optional<QString>& text) {
            captured = text;
            done = true;
        });
        while (!done && clock.elapsed() < 5000) {
            env.scheduler.advance(0.01);
            QTest::qWait(5);
        }
        heartbeat.stop();

        QVERIFY(done);
        QCOMPARE(captured, std::nullopt);
        QCOMPARE(env.keys.names(), QStringList());
        QVERIFY(!QGuiApplication::clipboard()->ownsClipboard());
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(longestPause < 250, qPrintable(QString::number(longestPause)));
    }
};

QTEST_MAIN(ClipboardOwnerX11Test)
#include "tst_clipboardowner_x11.moc"
