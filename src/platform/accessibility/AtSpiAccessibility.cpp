#include "accessibility/AtSpiAccessibility.h"

#include "accessibility/AtSpiFocusFollower.h"

#include "workspace/Workspace.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kCollection = QStringLiteral("org.a11y.atspi.Collection");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// AT-SPI states and roles (atspi-constants.h).
constexpr int kStateActive = 1;
constexpr int kStateEditable = 7;
constexpr int kStateFocused = 12;
constexpr int kStateMultiLine = 17;
constexpr int kStateShowing = 25;

constexpr uint kRoleFrame = 23;
constexpr uint kRoleLabel = 29;
constexpr uint kRolePasswordText = 40;
constexpr uint kRolePushButton = 43;
constexpr uint kRoleText = 61;
constexpr uint kRoleEntry = 79;
constexpr uint kRoleDocumentWeb = 95;
constexpr uint kRoleStatic = 116;

bool hasState(quint64 states, int state)
{
    return states & (quint64(1) << state);
}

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
    return Accessibility::failure(code, name);
}

QList<AccessibleElement> elementList(const QVariant& value)
{
    QList<AccessibleElement> list;
    if (!value.canConvert<QDBusArgument>())
        return list;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        list.append({service, path.path()});
    }
    argument.endArray();
    return list;
}

// AT-SPI counts offsets in characters (code points); QString counts UTF-16 units.
int toUtf16(const QString& text, int characters)
{
    int index = 0;
    for (int seen = 0; seen < characters && index < text.size(); ++seen)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size()) ? 2 : 1;
    return index;
}

int toCharacters(const QString& text, int utf16)
{
    int characters = 0;
    for (int index = 0; index < utf16 && index < text.size(); ++characters)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size()) ? 2 : 1;
    return characters;
}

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

std::optional<AccessibleElement> AtSpiAccessibility::lastFocusedElement()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return std::nullopt;
    auto connection = bus();
    if (!connection)
        return std::nullopt;
    if (!m_follower)
        m_follower = new AtSpiFocusFollower(application);
    m_follower->follow(*connection);
    return m_follower->focused();
}

Result<qint64> AtSpiAccessibility::processOf(const AccessibleElement& element)
{
    return processId(element.service);
}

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

Result<QDBusConnection> AtSpiAccessibility::bus()
{
    QMutexLocker lock(&m_mutex);
    if (!m_connectionName.isEmpty()) {
        QDBusConnection existing(m_connectionName);
        if (existing.isConnected())
            return existing;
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
    static int generation = 0;
    const QString name = QStringLiteral("talvo-atspi-%1").arg(++generation);
    QDBusConnection connection = QDBusConnection::connectToBus(reply.arguments().first().toString(), name);
    if (!connection.isConnected())
        return failure(AccessibilityError::APIDisabled,
                       QStringLiteral("cannot connect to the accessibility bus"));
    m_connectionName = name;
    return connection;
}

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

Result<quint64> AtSpiAccessibility::states(const AccessibleElement& element)
{
    auto reply = call(element, kAccessible, QStringLiteral("GetState"));
    if (!reply)
        return std::unexpected(reply.error());
    if (reply->isEmpty())
        return failure(AccessibilityError::Failure, QStringLiteral("GetState"));
    QList<uint> words;
    const QVariant& value = reply->first();
    if (value.canConvert<QDBusArgument>())
        words = qdbus_cast<QList<uint>>(value.value<QDBusArgument>());
    else
        words = value.value<QList<uint>>();
    quint64 bits = 0;
    if (!words.isEmpty())
        bits |= words.at(0);
    if (words.size() > 1)
        bits |= quint64(words.at(1)) << 32;
    return bits;
}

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

Result<bool> AtSpiAccessibility::boolCall(const AccessibleElement& element, const QString& interface,
                                          const QString& method, const QList<QVariant>& arguments)
{
    auto reply = call(element, interface, method, arguments);
    if (!reply)
        return std::unexpected(reply.error());
    return !reply->isEmpty() && reply->first().toBool();
}

Result<AccessibleElement> AtSpiAccessibility::focusedApplication()
{
    if (!isEnabled())
        return failure(AccessibilityError::APIDisabled, QStringLiteral("the accessibility bus is off"));
    const AccessibleElement registry{QStringLiteral("org.a11y.atspi.Registry"), kRootPath};
    auto reply = call(registry, kAccessible, QStringLiteral("GetChildren"));
    if (!reply)
        return std::unexpected(reply.error());
    const QList<AccessibleElement> applications =
        reply->isEmpty() ? QList<AccessibleElement>{} : elementList(reply->first());
    qint64 pid = 0;
    if (auto frontmost = Workspace::shared().frontmostApplication())
        pid = frontmost->pid;

    AccessibleElement found;
    if (pid != 0) {
        for (const AccessibleElement& application : applications) {
            if (auto owner = processId(application.service); owner && *owner == pid) {
                found = application;
                break;
            }
        }
    }
    if (!found.isValid()) {
        // No window manager information: the application whose frame is active.
        for (const AccessibleElement& application : applications) {
            auto frames = children(application);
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
        if (auto owner = processId(found.service); owner && *owner == QCoreApplication::applicationPid())
            return failure(AccessibilityError::CannotComplete,
                           QStringLiteral("the active application is Talvo itself"));
    }
    return found;
}

Result<AccessibleElement> AtSpiAccessibility::askFocusedElement(const AccessibleElement& application)
{
    // A match rule (states, attributes, roles, interfaces, each with how they match, then "invert"): the
    // focused state and nothing else, so the program searches its own tree in one call.
    constexpr int kMatchAll = 1;
    constexpr uint kSortCanonical = 1;
    QDBusArgument rule;
    rule.beginStructure();
    rule << QList<int>{int(1u << kStateFocused), 0} << kMatchAll << QMap<QString, QString>{} << kMatchAll
         << QList<int>{0, 0, 0, 0} << kMatchAll << QStringList{} << kMatchAll << false;
    rule.endStructure();
    QCoreApplication* app = QCoreApplication::instance();
    const bool mainThread = app && QThread::currentThread() == app->thread();
    auto reply =
        call(application, kCollection, QStringLiteral("GetMatches"),
             {QVariant::fromValue(rule), kSortCanonical, 1, true}, mainThread ? kSearchMs : kAskedSearchMs);
    if (!reply)
        return std::unexpected(reply.error());
    const QList<AccessibleElement> matches =
        reply->isEmpty() ? QList<AccessibleElement>{} : elementList(reply->first());
    if (matches.isEmpty())
        return failure(AccessibilityError::NoValue, QStringLiteral("no focused element"));
    return matches.first();
}

Result<AccessibleElement> AtSpiAccessibility::focusedElement(const AccessibleElement& application)
{
    // Asked once, the program answers from its own tree, however large; programs that cannot search
    // themselves (the question is unknown to them) are searched here, within limits.
    auto asked = askFocusedElement(application);
    if (asked || asked.error().code == int(AccessibilityError::NoValue) ||
        asked.error().code == int(AccessibilityError::CannotComplete))
        return asked;
    auto top = children(application);
    if (!top)
        return std::unexpected(top.error());
    // Active windows first.
    QList<AccessibleElement> frames;
    for (const AccessibleElement& frame : *top) {
        auto bits = states(frame);
        if (bits && hasState(*bits, kStateActive))
            frames.prepend(frame);
        else
            frames.append(frame);
    }
    QElapsedTimer clock;
    clock.start();
    int visited = 0;
    struct Entry
    {
        AccessibleElement element;
        int depth;
    };
    QList<Entry> stack;
    for (auto it = frames.crbegin(); it != frames.crend(); ++it)
        stack.append({*it, 1});
    while (!stack.isEmpty()) {
        if (++visited > kSearchNodes || clock.elapsed() > kSearchMs)
            return searchLimitReached();
        const Entry entry = stack.takeLast();
        auto bits = states(entry.element);
        if (!bits)
            continue;
        if (hasState(*bits, kStateFocused))
            return entry.element;
        if (entry.depth >= kSearchDepth || (entry.depth > 1 && !hasState(*bits, kStateShowing)))
            continue;
        auto kids = children(entry.element);
        if (!kids)
            continue;
        for (auto it = kids->crbegin(); it != kids->crend(); ++it)
            stack.append({*it, entry.depth + 1});
    }
    return failure(AccessibilityError::NoValue, QStringLiteral("no focused element"));
}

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
    auto name = call(element, kAccessible, QStringLiteral("GetRoleName"));
    if (!name || name->isEmpty())
        return QStringLiteral("AXUnknown");
    return camelRole(name->first().toString());
}

Result<QString> AtSpiAccessibility::value(const AccessibleElement& element)
{
    auto reply = call(element, kText, QStringLiteral("GetText"), {0, -1});
    if (!reply) {
        if (reply.error().code == int(AccessibilityError::NotImplemented))
            return failure(AccessibilityError::NoValue, reply.error().message);
        return std::unexpected(reply.error());
    }
    if (reply->isEmpty())
        return failure(AccessibilityError::NoValue, QStringLiteral("GetText"));
    return reply->first().toString();
}

Result<bool> AtSpiAccessibility::isEditable(const AccessibleElement& element)
{
    auto bits = states(element);
    if (!bits)
        return std::unexpected(bits.error());
    return hasState(*bits, kStateEditable);
}

Result<bool> AtSpiAccessibility::isFocused(const AccessibleElement& element)
{
    auto bits = states(element);
    if (!bits)
        return std::unexpected(bits.error());
    return hasState(*bits, kStateFocused);
}

Result<QList<AccessibleElement>> AtSpiAccessibility::children(const AccessibleElement& element)
{
    auto reply = call(element, kAccessible, QStringLiteral("GetChildren"));
    if (!reply)
        return std::unexpected(reply.error());
    if (reply->isEmpty())
        return QList<AccessibleElement>{};
    return elementList(reply->first());
}

Result<TextRange> AtSpiAccessibility::selection(const AccessibleElement& element)
{
    auto text = value(element);
    if (!text)
        return std::unexpected(text.error());
    auto count = call(element, kText, QStringLiteral("GetNSelections"));
    if (!count)
        return std::unexpected(count.error());
    if (count->isEmpty() || count->first().toInt() <= 0) {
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
    int start = toUtf16(*text, range->at(0).toInt());
    int end = toUtf16(*text, range->at(1).toInt());
    if (start > end)
        std::swap(start, end);
    return TextRange{start, end};
}

Result<QString> AtSpiAccessibility::selectedText(const AccessibleElement& element)
{
    auto text = value(element);
    if (!text)
        return std::unexpected(text.error());
    auto range = selection(element);
    if (!range)
        return std::unexpected(range.error());
    return text->mid(range->start, range->end - range->start);
}

Result<int> AtSpiAccessibility::caretOffset(const AccessibleElement& element)
{
    auto text = value(element);
    if (!text)
        return std::unexpected(text.error());
    auto caret = property(element, kText, QStringLiteral("CaretOffset"));
    if (!caret)
        return std::unexpected(caret.error());
    return toUtf16(*text, caret->toInt());
}

Result<void> AtSpiAccessibility::setValue(const AccessibleElement& element, const QString& text)
{
    auto ok = boolCall(element, kEditableText, QStringLiteral("SetTextContents"), {text});
    if (!ok)
        return std::unexpected(ok.error());
    if (!*ok)
        return failure(AccessibilityError::Failure, QStringLiteral("SetTextContents refused"));
    return {};
}

Result<void> AtSpiAccessibility::replaceText(const AccessibleElement& element, int start, int end,
                                             const QString& text)
{
    auto current = value(element);
    if (!current)
        return std::unexpected(current.error());
    const int from = toCharacters(*current, start);
    const int to = toCharacters(*current, end);
    if (to > from) {
        auto deleted = boolCall(element, kEditableText, QStringLiteral("DeleteText"), {from, to});
        if (!deleted)
            return std::unexpected(deleted.error());
        if (!*deleted)
            return failure(AccessibilityError::Failure, QStringLiteral("DeleteText refused"));
    }
    if (text.isEmpty())
        return {};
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
    const bool hasOne = !count->isEmpty() && count->first().toInt() > 0;
    auto ok = hasOne ? boolCall(element, kText, QStringLiteral("SetSelection"), {0, from, to})
                     : boolCall(element, kText, QStringLiteral("AddSelection"), {from, to});
    if (!ok)
        return std::unexpected(ok.error());
    if (!*ok)
        return failure(AccessibilityError::Failure, QStringLiteral("selection refused"));
    return {};
}

Result<void> AtSpiAccessibility::press(const AccessibleElement& element)
{
    auto count = property(element, kAction, QStringLiteral("NActions"));
    if (!count)
        return std::unexpected(count.error());
    static const QStringList pressNames = {QStringLiteral("press"), QStringLiteral("click"),
                                           QStringLiteral("activate")};
    for (int index = 0; index < count->toInt(); ++index) {
        auto name = call(element, kAction, QStringLiteral("GetName"), {index});
        if (!name || name->isEmpty() || !pressNames.contains(name->first().toString().toLower()))
            continue;
        auto done = boolCall(element, kAction, QStringLiteral("DoAction"), {index});
        if (!done)
            return std::unexpected(done.error());
        return *done ? Result<void>{}
                     : failure(AccessibilityError::Failure, QStringLiteral("DoAction refused"));
    }
    return failure(AccessibilityError::ActionUnsupported, QStringLiteral("no press action"));
}
