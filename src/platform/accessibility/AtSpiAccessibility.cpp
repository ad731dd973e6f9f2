/*
 * Answers the accessibility questions by asking other programs over the AT-SPI bus. A lone
 * question to an element goes through call(), which takes the connection from bus() and turns
 * error replies into accessibility codes; property(), states() and boolCall() unpack its result.
 * Questions asked in bulk go through askAll(), which may return fewer answers than it was given
 * questions, so its users check the length or stop early. Callers give and get text offsets in
 * UTF-16 units, while the bus counts characters, so offsets are converted against the element's
 * current text. The connection name is shared under m_mutex, the focus follower under
 * m_followerMutex.
 */
#include "accessibility/AtSpiAccessibility.h"

#include "accessibility/AtSpiFocusFollower.h"

#include "workspace/Workspace.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QThread>

#include <algorithm>

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kSelection = QStringLiteral("org.a11y.atspi.Selection");
const QString kTable = QStringLiteral("org.a11y.atspi.Table");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// AT-SPI states and roles (atspi-constants.h).
constexpr int kStateActive = 1;
constexpr int kStateEditable = 7;
constexpr int kStateFocused = 12;
constexpr int kStateMultiLine = 17;
constexpr int kStateShowing = 25;
// The element's children stand for data (a sheet's cells, a long list's rows), made when asked for.
constexpr int kStateManagesDescendants = 31;

// The roles that role() translates by number; the others go by the name the program gives.
constexpr uint kRoleFrame = 23;
constexpr uint kRoleLabel = 29;
constexpr uint kRolePasswordText = 40;
constexpr uint kRolePushButton = 43;
constexpr uint kRoleText = 61;
constexpr uint kRoleEntry = 79;
constexpr uint kRoleDocumentWeb = 95;
constexpr uint kRoleStatic = 116;

// `state` is a bit position, not a mask: state 12 tests the value 4096. The one is widened before
// the shift because position 31 would land on the sign bit of an int and higher ones would not fit
// at all.
bool hasState(quint64 states, int state)
{
    return states & (quint64(1) << state);
}

// Sorts D-Bus error names into the codes that callers branch on. Just the ending is compared, so
// org.freedesktop.DBus.Error.NoReply and another prefix with the same ending both give
// CannotComplete. NotImplemented matters most: value(), hasText() and selectedText() turn it into
// NoValue. A name that matches nothing stays Failure.
std::unexpected<Error> fromDBus(const QDBusMessage& reply)
{
    const QString name = reply.errorName();
    AccessibilityError code = AccessibilityError::Failure;
    if (name.endsWith(QLatin1String(".NoReply")) || name.endsWith(QLatin1String(".Timeout")) ||
        name.endsWith(QLatin1String(".ServiceUnknown")) || name.endsWith(QLatin1String(".Disconnected")) ||
        name.endsWith(QLatin1String(".NameHasNoOwner")))
        code = AccessibilityError::CannotComplete;
    else if (name.endsWith(QLatin1String(".UnknownMethod")) ||
             name.endsWith(QLatin1String(".UnknownInterface")) ||
             name.endsWith(QLatin1String(".UnknownProperty")) ||
             name.endsWith(QLatin1String(".NotSupported")))
        code = AccessibilityError::NotImplemented;
    else if (name.endsWith(QLatin1String(".UnknownObject")))
        code = AccessibilityError::InvalidElement;
    // The message is the error's name, not its longer text.
    return Accessibility::failure(code, name);
}

// An element named by its service and object path, read from `argument`; the service is empty when the
// program left it out.
AccessibleElement reference(const QDBusArgument& argument)
{
    QString service;
    QDBusObjectPath path;
    // Reading consumes the argument, so the order here must match the structure on the wire:
    // service first, then path.
    argument.beginStructure();
    argument >> service >> path;
    argument.endStructure();
    return {service, path.path()};
}

// Unpacks an array of references. A value that did not arrive as a raw D-Bus argument gives an
// empty list, not an error, so callers see such an answer as no elements.
QList<AccessibleElement> elementList(const QVariant& value)
{
    QList<AccessibleElement> list;
    if (!value.canConvert<QDBusArgument>())
        return list;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // reference() moves the argument on by one structure, and that is what brings the loop to its
    // end.
    argument.beginArray();
    while (!argument.atEnd())
        list.append(reference(argument));
    argument.endArray();
    return list;
}

// AT-SPI counts offsets in characters (code points); QString counts UTF-16 units.
int toUtf16(const QString& text, int characters)
{
    // A surrogate pair is one character but two units. In a text of "a", an emoji stored as a pair
    // and "b", character offset 2 becomes index 3. An offset beyond the text stops at its size,
    // and a negative one gives 0.
    int index = 0;
    for (int seen = 0; seen < characters && index < text.size(); ++seen)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size()) ? 2 : 1;
    return index;
}

// The way back from toUtf16(): in the same text of "a", emoji and "b", index 3 gives 2 characters.
// An index that falls inside a pair counts the whole pair, so index 2 gives 2 as well.
int toCharacters(const QString& text, int utf16)
{
    int characters = 0;
    for (int index = 0; index < utf16 && index < text.size(); ++characters)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size()) ? 2 : 1;
    return characters;
}

// The state bits of a GetState answer's arguments.
std::optional<quint64> statesFrom(const QList<QVariant>& arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    // The states come as 32-bit words, the low one first. They may still be a raw D-Bus argument
    // or already a list, so both forms are read.
    QList<uint> words;
    const QVariant& value = arguments.first();
    if (value.canConvert<QDBusArgument>())
        words = qdbus_cast<QList<uint>>(value.value<QDBusArgument>());
    else
        words = value.value<QList<uint>>();
    // The words {4096, 1} set bits 12 and 32. A missing second word leaves the upper half clear,
    // and an empty list means no state is set, which differs from the nullopt of an answer without
    // arguments.
    quint64 bits = 0;
    if (!words.isEmpty())
        bits |= words.at(0);
    if (words.size() > 1)
        bits |= quint64(words.at(1)) << 32;
    return bits;
}

// The number of a ChildCount answer; none when the program gave none or a negative one.
std::optional<int> countFrom(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // The property arrives wrapped in a variant, which is opened before the number is read. `ok`
    // tells a real 0 from a value that is no number.
    bool ok = false;
    const int count = reply.arguments().first().value<QDBusVariant>().variant().toInt(&ok);
    if (!ok || count < 0)
        return std::nullopt;
    return count;
}

// Builds a message without sending it, so that askAll() can put many on the bus together.
QDBusMessage question(const AccessibleElement& element, const QString& interface, const QString& method,
                      const QList<QVariant>& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
    message.setArguments(arguments);
    return message;
}

// The same question as childCount() asks, in unsent form for a batch; countFrom() reads its
// answer.
QDBusMessage childCountQuestion(const AccessibleElement& element)
{
    return question(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {kAccessible, QStringLiteral("ChildCount")});
}

// A single question's time limit, within what is left of `deadline`.
int callTimeout(const QDeadlineTimer& deadline)
{
    // With 50 ms left and a larger kCallTimeoutMs the question gets 50 ms; with more left than
    // kCallTimeoutMs it gets just that. An expired deadline has 0 left, which is raised to 1 so
    // that the limit stays positive.
    return int(std::clamp<qint64>(deadline.remainingTime(), 1, AtSpiAccessibility::kCallTimeoutMs));
}

// Turns "check box" into "AXCheckBox". Only the first letter of a word is changed, and an empty
// role name leaves the bare "AX".
QString camelRole(const QString& roleName)
{
    QString result = QStringLiteral("AX");
    for (const QString& word : roleName.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        result += word.left(1).toUpper() + word.mid(1);
    return result;
}

} // namespace

AtSpiAccessibility::AtSpiAccessibility() = default;

AtSpiAccessibility::~AtSpiAccessibility() = default;

// Answers none away from the main thread, before the bus or the follower is touched. Otherwise the
// follower is made at the first call that finds the bus reachable, and what it last heard is
// returned.
std::optional<AccessibleElement> AtSpiAccessibility::lastFocusedElement()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return std::nullopt;
    auto connection = bus();
    if (!connection)
        return std::nullopt;
    if (!m_follower) {
        // The assignment is locked because activeDescendant() reads the pointer from other
        // threads. The test above needs no lock, since only the main thread gets this far and the
        // pointer is set here.
        QMutexLocker lock(&m_followerMutex);
        m_follower = new AtSpiFocusFollower(application);
    }
    // Repeated at each call because bus() may have opened a new connection since the last one.
    m_follower->follow(*connection);
    return m_follower->focused();
}

// Away from the main thread the first call below does nothing, so the answer stays none until the
// main thread has made the follower.
std::optional<AccessibleElement> AtSpiAccessibility::activeDescendant(const AccessibleElement& container)
{
    // Starts listening when nothing has yet (on the main thread).
    (void)lastFocusedElement();
    // Taken only after lastFocusedElement() has returned: it locks the same mutex when it makes
    // the follower, and holding it across that call would deadlock.
    QMutexLocker lock(&m_followerMutex);
    return m_follower ? m_follower->activeDescendant(container) : std::nullopt;
}

Result<qint64> AtSpiAccessibility::processOf(const AccessibleElement& element)
{
    return processId(element.service);
}

// Asks on the session bus, where the status is kept, so it works without a connection to the
// accessibility bus. One flag that is on is enough. A failed or empty answer counts as off, and as
// the two questions follow one another, the wait can reach twice kCallTimeoutMs.
bool AtSpiAccessibility::isEnabled()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return false;
    for (const QString& name : {QStringLiteral("IsEnabled"), QStringLiteral("ScreenReaderEnabled")}) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        message << QStringLiteral("org.a11y.Status") << name;
        const QDBusMessage reply = session.call(message, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().first().value<QDBusVariant>().variant().toBool())
            return true;
    }
    return false;
}

// Returns the current connection, or opens one when there is none or the old one has dropped. The
// mutex is held to the end, the address question included, so threads that arrive together wait
// for one connection instead of opening several.
Result<QDBusConnection> AtSpiAccessibility::bus()
{
    QMutexLocker lock(&m_mutex);
    if (!m_connectionName.isEmpty()) {
        QDBusConnection existing(m_connectionName);
        if (existing.isConnected())
            return existing;
        // Qt keeps a named connection until it is disconnected by that name, so the dead one is
        // let go before its name is forgotten.
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return failure(AccessibilityError::APIDisabled, QStringLiteral("no session bus"));
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = session.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return failure(AccessibilityError::APIDisabled, QStringLiteral("no accessibility bus"));
    // Every attempt gets a name of its own, a failed one included, because Qt hands back the
    // existing connection when a name is already known instead of opening the new address.
    static int generation = 0;
    const QString name = QStringLiteral("talvo-atspi-%1").arg(++generation);
    QDBusConnection connection = QDBusConnection::connectToBus(reply.arguments().first().toString(), name);
    if (!connection.isConnected())
        return failure(AccessibilityError::APIDisabled,
                       QStringLiteral("cannot connect to the accessibility bus"));
    // Stored only after the connection has succeeded. A failed attempt leaves the name empty, and
    // the next call starts afresh.
    m_connectionName = name;
    return connection;
}

// Blocks the calling thread until the reply, an error or the time limit. An invalid element is
// turned away before the bus is opened. Success means that the program replied, not that it sent
// anything: the list may be empty, so callers test it before they take the first argument.
Result<QList<QVariant>> AtSpiAccessibility::call(const AccessibleElement& element, const QString& interface,
                                                 const QString& method, const QList<QVariant>& arguments,
                                                 int timeoutMs)
{
    if (!element.isValid())
        return failure(AccessibilityError::InvalidElement, QStringLiteral("no element"));
    auto connection = bus();
    if (!connection)
        return std::unexpected(connection.error());
    QDBusMessage message = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection->call(message, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return fromDBus(reply);
    return reply.arguments();
}

// Opens the variant that the properties interface wraps around the value, so callers convert the
// value itself. Its type is not checked here: a caller that uses toInt() on something that is no
// number gets 0.
Result<QVariant> AtSpiAccessibility::property(const AccessibleElement& element, const QString& interface,
                                              const QString& name)
{
    auto reply = call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                      {interface, name});
    if (!reply)
        return std::unexpected(reply.error());
    if (reply->isEmpty())
        return failure(AccessibilityError::NoValue, name);
    return reply->first().value<QDBusVariant>().variant();
}

// An answer with an empty word list is a success with no state set; only a failed call or a reply
// without arguments is an error.
Result<quint64> AtSpiAccessibility::states(const AccessibleElement& element)
{
    auto reply = call(element, kAccessible, QStringLiteral("GetState"));
    if (!reply)
        return std::unexpected(reply.error());
    if (const auto bits = statesFrom(*reply))
        return *bits;
    return failure(AccessibilityError::Failure, QStringLiteral("GetState"));
}

// A count that is negative or no number is an error here, while the same answer within a batch of
// focusedElement() is taken as 0.
Result<int> AtSpiAccessibility::childCount(const AccessibleElement& element)
{
    auto count = property(element, kAccessible, QStringLiteral("ChildCount"));
    if (!count)
        return std::unexpected(count.error());
    bool ok = false;
    const int number = count->toInt(&ok);
    if (!ok || number < 0)
        return failure(AccessibilityError::NoValue, QStringLiteral("ChildCount"));
    return number;
}

// `count` is what the program claims, `atMost` what the caller wants. A claim of 1000 with a limit
// of 20 sends 20 single questions, for the indices 0 to 19. A small claim that is wanted whole is
// fetched with one question. Both ways stay within `deadline`, and the list can be shorter than
// asked for.
Result<QList<AccessibleElement>> AtSpiAccessibility::childrenOf(const AccessibleElement& element, int count,
                                                                int atMost, const QDeadlineTimer& deadline)
{
    if (count <= 0 || atMost <= 0)
        return QList<AccessibleElement>{};
    if (count <= atMost && count <= kQuestionsInFlight) {
        // A few, all wanted: one question. Not for many: the program makes the whole list before it answers,
        // and on a busy machine a question it works on that long is given up while the program keeps working
        // on it, late for every question after it.
        auto reply = call(element, kAccessible, QStringLiteral("GetChildren"), {}, callTimeout(deadline));
        if (!reply)
            return std::unexpected(reply.error());
        // Cut again, since the program may send more children than it claimed a moment before.
        return (reply->isEmpty() ? QList<AccessibleElement>{} : elementList(reply->first())).mid(0, atMost);
    }
    // One child per question: each answer is quick to make. Never GetChildren for a claim larger than what is
    // wanted: the program would make every child it claims before it answers.
    QList<QDBusMessage> questions;
    for (int index = 0; index < qMin(count, atMost); ++index)
        questions.append(question(element, kAccessible, QStringLiteral("GetChildAtIndex"), {index}));
    QList<AccessibleElement> list;
    // Ends at the first failed answer instead of skipping it, so the list is an unbroken run from
    // the first child: if index 3 fails, the children 0 to 2 are returned.
    for (const QDBusMessage& answer : askAll(questions, deadline)) {
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            break;
        list.append(reference(answer.arguments().first().value<QDBusArgument>()));
    }
    // Some children are a success; none at all is an error, because the program claimed at least
    // one.
    if (list.isEmpty())
        return failure(AccessibilityError::CannotComplete, QStringLiteral("GetChildAtIndex"));
    return list;
}

// Sends the questions in batches of kQuestionsInFlight and finishes one batch before the next,
// which bounds how many wait at a program together. Answers stand in the order of the questions. A
// failed question leaves its error reply in its place, so a full-length list may still hold
// failures. Without a connection the list is empty, and once the deadline has passed it ends after
// the last finished batch.
QList<QDBusMessage> AtSpiAccessibility::askAll(const QList<QDBusMessage>& questions,
                                               const QDeadlineTimer& deadline)
{
    QList<QDBusMessage> answers;
    auto connection = bus();
    if (!connection)
        return answers;
    answers.reserve(questions.size());
    for (qsizetype from = 0; from < questions.size(); from += kQuestionsInFlight) {
        if (deadline.hasExpired())
            return answers;
        // Taken anew for each batch, so later batches get no more than the time still left.
        const int timeoutMs = callTimeout(deadline);
        QList<QDBusPendingCall> pending;
        for (qsizetype at = from; at < qMin(questions.size(), from + kQuestionsInFlight); ++at)
            pending.append(connection->asyncCall(questions.at(at), timeoutMs));
        // All calls of the batch are already under way, so waiting for them in order takes about
        // as long as the slowest, not the sum.
        for (QDBusPendingCall& call : pending) {
            call.waitForFinished();
            answers.append(call.reply());
        }
    }
    return answers;
}

// The bus itself answers this from the connection's name, not the program, so a program that hangs
// does not hold it up.
Result<qint64> AtSpiAccessibility::processId(const QString& service)
{
    auto connection = bus();
    if (!connection)
        return std::unexpected(connection.error());
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    message << service;
    const QDBusMessage reply = connection->call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fromDBus(reply);
    return qint64(reply.arguments().first().toUInt());
}

// Keeps two outcomes apart: an error when the call failed, false when the program answered but
// refused. A reply without arguments counts as a refusal.
Result<bool> AtSpiAccessibility::boolCall(const AccessibleElement& element, const QString& interface,
                                          const QString& method, const QList<QVariant>& arguments)
{
    auto reply = call(element, interface, method, arguments);
    if (!reply)
        return std::unexpected(reply.error());
    return !reply->isEmpty() && reply->first().toBool();
}

// Looks for the application in two ways. First the process of the frontmost window is matched with
// the process behind each registered service; if that finds nothing, the first application with an
// active frame is taken.
Result<AccessibleElement> AtSpiAccessibility::focusedApplication()
{
    if (!isEnabled())
        return failure(AccessibilityError::APIDisabled, QStringLiteral("the accessibility bus is off"));
    // The children of the registry's root are the applications on the accessibility bus.
    const AccessibleElement registry{QStringLiteral("org.a11y.atspi.Registry"), kRootPath};
    auto reply = call(registry, kAccessible, QStringLiteral("GetChildren"));
    if (!reply)
        return std::unexpected(reply.error());
    const QList<AccessibleElement> applications =
        reply->isEmpty() ? QList<AccessibleElement>{} : elementList(reply->first());
    // 0 stands for no known process and skips the match by process.
    qint64 pid = 0;
    if (auto frontmost = Workspace::shared().frontmostApplication())
        pid = frontmost->pid;

    AccessibleElement found;
    if (pid != 0) {
        for (const AccessibleElement& application : applications) {
            // A service whose process cannot be told is passed over; the search goes on with the
            // next.
            if (auto owner = processId(application.service); owner && *owner == pid) {
                found = application;
                break;
            }
        }
    }
    // Also reached when the frontmost process is known but none of the registered services belongs
    // to it.
    if (!found.isValid()) {
        // No window manager information: the application whose frame is active.
        for (const AccessibleElement& application : applications) {
            auto frames = children(application, kSearchChildren);
            // One application that does not answer must not end the search among the others.
            if (!frames)
                continue;
            for (const AccessibleElement& frame : *frames) {
                if (auto bits = states(frame); bits && hasState(*bits, kStateActive)) {
                    found = application;
                    break;
                }
            }
            if (found.isValid())
                break;
        }
    }
    if (!found.isValid())
        return failure(AccessibilityError::CannotComplete,
                       QStringLiteral("the active application is not on the accessibility bus"));
    // Our own widgets answer on the main thread: a blocking call from there would wait for itself.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // On another thread our own application is a valid result, because the main thread can
        // answer while that thread waits.
        if (auto owner = processId(found.service); owner && *owner == QCoreApplication::applicationPid())
            return failure(AccessibilityError::CannotComplete,
                           QStringLiteral("the active application is Talvo itself"));
    }
    return found;
}

// Walks the element tree depth first, active windows first, and learns the states and child counts
// of a whole row of siblings in one batch. A focused element that is a leaf or editable ends the
// search at once; otherwise the deepest focused container is the answer. The errors tell a search
// that hit its limits from one that looked everywhere it may and found no focus.
Result<AccessibleElement> AtSpiAccessibility::focusedElement(const AccessibleElement& application)
{
    // Searched here, within limits, never by asking the program to search itself: it would walk every
    // child it claims, a sheet's billions of cells included.
    QCoreApplication* app = QCoreApplication::instance();
    const bool mainThread = app && QThread::currentThread() == app->thread();
    // One deadline for the whole walk: childrenOf() and askAll() shorten their questions to what
    // is left of it. The main thread has a limit of its own because it stands still meanwhile.
    const QDeadlineTimer deadline(mainThread ? kSearchMs : kBackgroundSearchMs);
    struct Entry
    {
        AccessibleElement element;
        // Empty when the element gave no usable answer; the search then skips it.
        std::optional<quint64> states;
        int childCount = 0;
        // Windows are at depth 1, their children at 2 and so on.
        int depth = 0;
    };
    // States and child counts of many elements, asked at once.
    auto survey = [&](const QList<AccessibleElement>& elements, int depth) {
        // Two questions for an element, states and then child count, so element 3 has the answers
        // 6 and 7. The loop below relies on that order.
        QList<QDBusMessage> questions;
        for (const AccessibleElement& element : elements) {
            questions.append(question(element, kAccessible, QStringLiteral("GetState")));
            questions.append(childCountQuestion(element));
        }
        const QList<QDBusMessage> answers = askAll(questions, deadline);
        QList<Entry> entries;
        // The deadline may cut the answers short, so an element needs both of its answers to be
        // kept: of 5 answers, the first two elements are taken and the odd fifth is dropped.
        for (qsizetype at = 0; at + 1 < answers.size(); at += 2) {
            const QDBusMessage& state = answers.at(at);
            // An unknown child count becomes 0, so the element is treated as a leaf and is not
            // searched further.
            entries.append(
                {elements.at(at / 2),
                 state.type() == QDBusMessage::ReplyMessage ? statesFrom(state.arguments()) : std::nullopt,
                 countFrom(answers.at(at + 1)).value_or(0), depth});
        }
        return entries;
    };

    auto count = childCount(application);
    if (!count)
        return std::unexpected(count.error());
    auto top = childrenOf(application, *count, kSearchChildren, deadline);
    if (!top)
        return std::unexpected(top.error());
    // Active windows first.
    QList<Entry> frames;
    // Prepending also turns round the order among active windows: A, B (active), C, D (active)
    // become D, B, A, C.
    for (const Entry& frame : survey(*top, 1)) {
        if (frame.states && hasState(*frame.states, kStateActive))
            frames.prepend(frame);
        else
            frames.append(frame);
    }
    // The stack is taken from the back, so it is filled in reverse: frames B, A, C are stored as
    // C, A, B, and B is visited first.
    QList<Entry> stack(frames.crbegin(), frames.crend());
    // A focused element that holds others (a window, a pane, a sheet whose cell has the focus): the focus
    // may be further down, so the deepest one is kept while the search goes on.
    std::optional<Entry> holder;
    int visited = 0;
    bool limited = false;
    while (!stack.isEmpty()) {
        // Reached only while elements are still waiting, so `limited` means that something was
        // left unsearched.
        if (++visited > kSearchNodes || deadline.hasExpired()) {
            limited = true;
            break;
        }
        const Entry entry = stack.takeLast();
        if (!entry.states)
            continue;
        const quint64 bits = *entry.states;
        const bool manages = hasState(bits, kStateManagesDescendants);
        if (hasState(bits, kStateFocused)) {
            // An editable element is the answer even if it has children, such as the paragraphs of
            // a text. One that manages its descendants is not, as the focus may be on one of them.
            if (!manages && (entry.childCount == 0 || hasState(bits, kStateEditable)))
                return entry.element;
            // Strictly deeper: of two at the same depth the one met first stays, which favours the
            // active window.
            if (!holder || entry.depth > holder->depth)
                holder = entry;
        }
        // The children of data (a sheet's cells, a long list's rows) are not walked: a screen reader hears of
        // their focus, it does not look. A program that does not say so is known by the number it claims.
        if (manages || entry.childCount == 0 || entry.childCount > kSearchChildren ||
            entry.depth >= kSearchDepth || (entry.depth > 1 && !hasState(bits, kStateShowing)))
            continue;
        // The test above keeps the child count within kSearchChildren, so no child is cut off by
        // the limit. Windows get here even without the showing state, deeper elements only with
        // it. If the question fails, just this subtree is left out.
        auto kids = childrenOf(entry.element, entry.childCount, kSearchChildren, deadline);
        if (!kids)
            continue;
        const QList<Entry> surveyed = survey(*kids, entry.depth + 1);
        // Pushed in reverse so that the first child is on top and is visited next, ahead of the
        // siblings of its parent.
        for (auto it = surveyed.crbegin(); it != surveyed.crend(); ++it)
            stack.append(*it);
    }
    // Comes before the limit is reported: a focused container is a usable answer even when the
    // search was cut short.
    if (holder)
        return holder->element;
    if (limited)
        return searchLimitReached();
    return failure(AccessibilityError::NoValue, QStringLiteral("no focused element"));
}

// The known role numbers map straight to fixed names with one question. Any other role costs a
// second one, for the name that camelRole() turns into the "AX" form.
Result<QString> AtSpiAccessibility::role(const AccessibleElement& element)
{
    auto reply = call(element, kAccessible, QStringLiteral("GetRole"));
    if (!reply)
        return std::unexpected(reply.error());
    if (reply->isEmpty())
        return failure(AccessibilityError::NoValue, QStringLiteral("GetRole"));
    const uint number = reply->first().toUInt();
    switch (number) {
    case kRoleEntry:
        return QStringLiteral("AXTextField");
    case kRoleText: {
        // This role does not say whether the text has several lines, so the states decide. When
        // they cannot be read, a single line is assumed.
        auto bits = states(element);
        return (bits && hasState(*bits, kStateMultiLine)) ? QStringLiteral("AXTextArea")
                                                          : QStringLiteral("AXTextField");
    }
    case kRolePasswordText:
        return QStringLiteral("AXSecureTextField");
    case kRolePushButton:
        return QStringLiteral("AXButton");
    case kRoleDocumentWeb:
        return QStringLiteral("AXWebArea");
    case kRoleLabel:
    case kRoleStatic:
        return QStringLiteral("AXStaticText");
    case kRoleFrame:
        return QStringLiteral("AXWindow");
    default:
        break;
    }
    // From here on the result is a success: a role without a usable name becomes "AXUnknown", so
    // an error from role() means that the role number could not be had.
    auto name = call(element, kAccessible, QStringLiteral("GetRoleName"));
    if (!name || name->isEmpty())
        return QStringLiteral("AXUnknown");
    return camelRole(name->first().toString());
}

Result<QString> AtSpiAccessibility::value(const AccessibleElement& element)
{
    // An end of -1 asks for the text up to its end.
    auto reply = call(element, kText, QStringLiteral("GetText"), {0, -1});
    if (!reply) {
        // An element without the text interface has no value, which callers must be able to tell
        // from a program that did not answer.
        if (reply.error().code == int(AccessibilityError::NotImplemented))
            return failure(AccessibilityError::NoValue, reply.error().message);
        return std::unexpected(reply.error());
    }
    if (reply->isEmpty())
        return failure(AccessibilityError::NoValue, QStringLiteral("GetText"));
    return reply->first().toString();
}

Result<bool> AtSpiAccessibility::hasText(const AccessibleElement& element)
{
    // The first character answers as the whole text does, and costs the program nothing to send.
    auto reply = call(element, kText, QStringLiteral("GetText"), {0, 1});
    if (!reply) {
        if (reply.error().code == int(AccessibilityError::NotImplemented))
            return failure(AccessibilityError::NoValue, reply.error().message);
        return std::unexpected(reply.error());
    }
    // The text itself is not looked at, only that there is one: an empty field answers with an
    // empty string and still counts as having a text.
    if (reply->isEmpty())
        return failure(AccessibilityError::NoValue, QStringLiteral("GetText"));
    return true;
}

Result<bool> AtSpiAccessibility::isEditable(const AccessibleElement& element)
{
    auto bits = states(element);
    if (!bits)
        return std::unexpected(bits.error());
    return hasState(*bits, kStateEditable);
}

// Asks the program anew at each call. A failed question is an error and not "unfocused", so
// callers can tell the two apart.
Result<bool> AtSpiAccessibility::isFocused(const AccessibleElement& element)
{
    auto bits = states(element);
    if (!bits)
        return std::unexpected(bits.error());
    return hasState(*bits, kStateFocused);
}

Result<QList<AccessibleElement>> AtSpiAccessibility::children(const AccessibleElement& element, int atMost)
{
    auto count = childCount(element);
    if (!count)
        return std::unexpected(count.error());
    // The time limit starts here, after the count has come, so the count's own wait is on top of
    // it.
    return childrenOf(element, *count, atMost, QDeadlineTimer(kCallTimeoutMs));
}

// Reads the whole text first, because the offsets can only be converted against it. Of several
// selections just the first is reported.
Result<TextRange> AtSpiAccessibility::selection(const AccessibleElement& element)
{
    auto text = value(element);
    if (!text)
        return std::unexpected(text.error());
    auto count = call(element, kText, QStringLiteral("GetNSelections"));
    if (!count)
        return std::unexpected(count.error());
    if (count->isEmpty() || count->first().toInt() <= 0) {
        // Without a selection the caret stands for it as an empty range: a caret at 5 gives {5,
        // 5}. An insertion there needs no special case.
        auto caret = caretOffset(element);
        if (!caret)
            return std::unexpected(caret.error());
        return TextRange{*caret, *caret};
    }
    auto range = call(element, kText, QStringLiteral("GetSelection"), {0});
    if (!range)
        return std::unexpected(range.error());
    if (range->size() < 2)
        return failure(AccessibilityError::NoValue, QStringLiteral("GetSelection"));
    // Converted one by one and then put in order, so start is never greater than end: an answer of
    // 9 and 4 in plain text becomes {4, 9}.
    int start = toUtf16(*text, range->at(0).toInt());
    int end = toUtf16(*text, range->at(1).toInt());
    if (start > end)
        std::swap(start, end);
    return TextRange{start, end};
}

Result<QString> AtSpiAccessibility::selectedText(const AccessibleElement& element)
{
    // Only the selected part is asked for, never the whole text of a long document.
    auto count = call(element, kText, QStringLiteral("GetNSelections"));
    if (!count) {
        if (count.error().code == int(AccessibilityError::NotImplemented))
            return failure(AccessibilityError::NoValue, count.error().message);
        return std::unexpected(count.error());
    }
    // Nothing selected is a success with an empty text, unlike an element without the text
    // interface, which gives NoValue.
    if (count->isEmpty() || count->first().toInt() <= 0)
        return QString();
    auto range = call(element, kText, QStringLiteral("GetSelection"), {0});
    if (!range)
        return std::unexpected(range.error());
    if (range->size() < 2)
        return failure(AccessibilityError::NoValue, QStringLiteral("GetSelection"));
    // These stay in characters, since they go straight back to the program. Converting them would
    // need the whole text, which this method avoids.
    const int start = qMin(range->at(0).toInt(), range->at(1).toInt());
    const int end = qMax(range->at(0).toInt(), range->at(1).toInt());
    auto text = call(element, kText, QStringLiteral("GetText"), {start, end});
    if (!text)
        return std::unexpected(text.error());
    if (text->isEmpty())
        return failure(AccessibilityError::NoValue, QStringLiteral("GetText"));
    return text->first().toString();
}

Result<int> AtSpiAccessibility::caretOffset(const AccessibleElement& element)
{
    auto text = value(element);
    if (!text)
        return std::unexpected(text.error());
    auto caret = property(element, kText, QStringLiteral("CaretOffset"));
    if (!caret)
        return std::unexpected(caret.error());
    // A negative offset from the program becomes 0, and one beyond the text becomes its size.
    return toUtf16(*text, caret->toInt());
}

Result<void> AtSpiAccessibility::setValue(const AccessibleElement& element, const QString& text)
{
    // Two failures are kept apart: the call's own error, for example when the element has no
    // editable text interface, and a plain Failure when the program answered but declined.
    auto ok = boolCall(element, kEditableText, QStringLiteral("SetTextContents"), {text});
    if (!ok)
        return std::unexpected(ok.error());
    if (!*ok)
        return failure(AccessibilityError::Failure, QStringLiteral("SetTextContents refused"));
    return {};
}

// Deletes the range and then inserts at its start, as two questions. They are not undone together:
// when the insertion fails after the deletion, the range stays deleted and the caller gets the
// error.
Result<void> AtSpiAccessibility::replaceText(const AccessibleElement& element, int start, int end,
                                             const QString& text)
{
    auto current = value(element);
    if (!current)
        return std::unexpected(current.error());
    // Both ends are converted against the text as it was before the deletion. `from` still holds
    // afterwards, because nothing in front of it has changed.
    const int from = toCharacters(*current, start);
    const int to = toCharacters(*current, end);
    // With equal ends there is nothing to delete and the text is inserted. A start beyond the end
    // deletes nothing either, and the text goes in at start.
    if (to > from) {
        auto deleted = boolCall(element, kEditableText, QStringLiteral("DeleteText"), {from, to});
        if (!deleted)
            return std::unexpected(deleted.error());
        if (!*deleted)
            return failure(AccessibilityError::Failure, QStringLiteral("DeleteText refused"));
    }
    // An empty text makes this a plain deletion, and no empty insertion is sent.
    if (text.isEmpty())
        return {};
    // The length sent is in characters, like the offsets: a single emoji stored as a pair has size
    // 2 but length 1.
    const int length = toCharacters(text, int(text.size()));
    auto inserted = boolCall(element, kEditableText, QStringLiteral("InsertText"), {from, text, length});
    if (!inserted)
        return std::unexpected(inserted.error());
    if (!*inserted)
        return failure(AccessibilityError::Failure, QStringLiteral("InsertText refused"));
    return {};
}

Result<void> AtSpiAccessibility::setSelection(const AccessibleElement& element, int start, int end)
{
    auto current = value(element);
    if (!current)
        return std::unexpected(current.error());
    const int from = toCharacters(*current, start);
    const int to = toCharacters(*current, end);
    auto count = call(element, kText, QStringLiteral("GetNSelections"));
    if (!count)
        return std::unexpected(count.error());
    // SetSelection changes a selection that exists, here number 0; where there is none, one has to
    // be added instead.
    const bool hasOne = !count->isEmpty() && count->first().toInt() > 0;
    auto ok = hasOne ? boolCall(element, kText, QStringLiteral("SetSelection"), {0, from, to})
                     : boolCall(element, kText, QStringLiteral("AddSelection"), {from, to});
    if (!ok)
        return std::unexpected(ok.error());
    if (!*ok)
        return failure(AccessibilityError::Failure, QStringLiteral("selection refused"));
    return {};
}

// Goes through the actions in the program's own order and performs the first whose name is a press
// word in any letter case. With "menu", "Click" and "press", index 1 is performed.
Result<void> AtSpiAccessibility::press(const AccessibleElement& element)
{
    auto count = property(element, kAction, QStringLiteral("NActions"));
    if (!count)
        return std::unexpected(count.error());
    static const QStringList pressNames = {QStringLiteral("press"), QStringLiteral("click"),
                                           QStringLiteral("activate")};
    for (int index = 0; index < count->toInt(); ++index) {
        auto name = call(element, kAction, QStringLiteral("GetName"), {index});
        // An action whose name cannot be read is passed over like one with another name.
        if (!name || name->isEmpty() || !pressNames.contains(name->first().toString().toLower()))
            continue;
        // The first match settles the outcome. A refusal is not followed by trying another action,
        // so one press never performs two.
        auto done = boolCall(element, kAction, QStringLiteral("DoAction"), {index});
        if (!done)
            return std::unexpected(done.error());
        return *done ? Result<void>{}
                     : failure(AccessibilityError::Failure, QStringLiteral("DoAction refused"));
    }
    return failure(AccessibilityError::ActionUnsupported, QStringLiteral("no press action"));
}

// Asks in three rounds under one deadline, each built from the answers of the one before. A cell
// that cannot be found or placed fails the whole answer, so a list with gaps does not pass for the
// selection; only a missing text is let through, as empty.
Result<SelectedCells> AtSpiAccessibility::selectedCells(const AccessibleElement& table, int atMost)
{
    auto count = property(table, kSelection, QStringLiteral("NSelectedChildren"));
    if (!count)
        return std::unexpected(count.error());
    // A count that is no number reads as 0 and so gives an empty selection.
    const int total = count->toInt();
    if (total <= 0)
        return SelectedCells{};
    // A larger selection is read as far as its first `atMost` cells.
    const int selected = std::min(total, atMost);
    // Each step asks about every cell at once: the cells, their places in the table, their rows, columns
    // and texts.
    const QDeadlineTimer deadline(kCellsMs);
    const auto incomplete = [] {
        return failure(AccessibilityError::CannotComplete, QStringLiteral("the selected cells"));
    };
    QList<QDBusMessage> questions;
    for (int index = 0; index < selected; ++index)
        questions.append(question(table, kSelection, QStringLiteral("GetSelectedChild"), {index}));
    QList<AccessibleElement> cells;
    for (const QDBusMessage& answer : askAll(questions, deadline)) {
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            return incomplete();
        const AccessibleElement cell = reference(answer.arguments().first().value<QDBusArgument>());
        // A reference without a service names an object of the table's own program, and the next
        // round needs a full address to ask it.
        cells.append({cell.service.isEmpty() ? table.service : cell.service, cell.path});
    }
    // The deadline may have ended the round early; the rounds that follow match cells by position
    // and need them all.
    if (cells.size() != selected)
        return incomplete();
    questions.clear();
    // Two questions for a cell, index and then text, which the loop over the answers reads back in
    // pairs.
    for (const AccessibleElement& cell : std::as_const(cells)) {
        questions.append(question(cell, kAccessible, QStringLiteral("GetIndexInParent")));
        questions.append(question(cell, kText, QStringLiteral("GetText"), {0, -1}));
    }
    const QList<QDBusMessage> indexAndText = askAll(questions, deadline);
    if (indexAndText.size() != questions.size())
        return incomplete();
    // Emptied only now, after its size has served to check the answers of the last round.
    questions.clear();
    QList<TableCell> found;
    for (qsizetype at = 0; at < indexAndText.size(); at += 2) {
        const QDBusMessage& index = indexAndText.at(at);
        const QDBusMessage& text = indexAndText.at(at + 1);
        if (index.type() != QDBusMessage::ReplyMessage || index.arguments().isEmpty())
            return incomplete();
        // The cell's place among the table's children, which the table itself translates into a
        // row and a column.
        const int place = index.arguments().first().toInt();
        // One pair of questions for each cell added to `found`, so cell 4 finds its row at 8 and
        // its column at 9 in the last round. The zeros put into `found` are replaced then.
        questions.append(question(table, kTable, QStringLiteral("GetRowAtIndex"), {place}));
        questions.append(question(table, kTable, QStringLiteral("GetColumnAtIndex"), {place}));
        // A cell without a text interface shows nothing.
        found.append({0, 0,
                      text.type() == QDBusMessage::ReplyMessage && !text.arguments().isEmpty()
                          ? text.arguments().first().toString()
                          : QString()});
    }
    const QList<QDBusMessage> places = askAll(questions, deadline);
    if (places.size() != questions.size())
        return incomplete();
    for (qsizetype at = 0; at < found.size(); ++at) {
        const QDBusMessage& row = places.at(2 * at);
        const QDBusMessage& column = places.at(2 * at + 1);
        if (row.type() != QDBusMessage::ReplyMessage || row.arguments().isEmpty() ||
            column.type() != QDBusMessage::ReplyMessage || column.arguments().isEmpty())
            return incomplete();
        found[at].row = row.arguments().first().toInt();
        found[at].column = column.arguments().first().toInt();
    }
    // Reports the full count, not the number read: of 500 selected cells with a limit of 100, the
    // caller gets 100 cells and `selected` 500, and sees by that that the list was cut.
    return SelectedCells{found, total};
}
