// The finders of the focused element, part of AccessibilityTextInsertion.
#include "input/AccessibilityTextInsertion.h"

#include "log/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>

// Asks the accessibility bus which element has the keyboard focus and decides whether it can take
// text. Three finders go from the focused application to its focused element and then differ in
// their test: a short list of roles, editability or a readable value, or a web area whose content
// is looked into. The web finder falls back on a recursive walk through the children, bounded in
// depth, count and time. An empty optional means no suitable element, and most reasons for it go
// only to the log. Between calls just the help callback and the flag that it was used are kept,
// shared by the whole process.
TALVO_LOGGING_CATEGORY(lcFocusedElementSearch, "AccessibilityTextInsertion")

namespace {

bool helpShown = false;

// Returns a reference to a function-local static, so setPermissionHelp() replaces the default
// message box by assigning through it. The stored function may be empty; it is tested before it is
// called.
std::function<void()>& permissionHelp()
{
    static std::function<void()> show = [] {
        auto* box = new QMessageBox(
            QMessageBox::Information,
            QCoreApplication::translate("AccessibilityTextInsertion", "Accessibility is off"),
            QCoreApplication::translate(
                "AccessibilityTextInsertion",
                "Talvo reads and writes text fields of other applications through the desktop's "
                "accessibility bus, which is switched off. Turn on the assistive technologies "
                "(or a screen reader) in your desktop's accessibility settings, then restart the "
                "applications you dictate into. Until then Talvo pastes text through the clipboard."));
        // show() returns at once and no pointer to the box is kept, so Qt has to delete it when
        // the user closes it.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    };
    return show;
}

void log(const QString& line)
{
    Log::console(lcFocusedElementSearch(), line);
}

QString code(const Error& error)
{
    return QString::number(error.code);
}

const QStringList& textFieldRoles()
{
    static const QStringList roles = {QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                      QStringLiteral("AXTextView")};
    return roles;
}

// Wider than textFieldRoles() by AXStaticText and AXTextFieldWithCompletion, but without
// AXTextView: an element of that role inside a page is accepted only through the editable test.
const QStringList& webInputRoles()
{
    static const QStringList roles = {QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                      QStringLiteral("AXStaticText"),
                                      QStringLiteral("AXTextFieldWithCompletion")};
    return roles;
}

// A query that failed counts as false, so an element that does not answer is treated as not
// editable or not focused. The second test matters: a successful answer can still be false.
bool isTrue(const Result<bool>& value)
{
    return value && *value;
}

} // namespace

// Does not reset the once-per-run flag: a callback set after the help was shown is not called in
// this run.
void AccessibilityTextInsertion::setPermissionHelp(std::function<void()> show)
{
    permissionHelp() = std::move(show);
}

void AccessibilityTextInsertion::resetPermissionHelpForTesting()
{
    helpShown = false;
}

// Tells whether the bus is on now. It returns false even when the help has just been opened, so
// the caller gives up this attempt either way.
bool AccessibilityTextInsertion::requestAccessibilityPermission(bool prompt)
{
    if (Accessibility::shared().isEnabled())
        return true;
    log(QStringLiteral("⚠️ App does not have Accessibility permissions"));
    // The explanation opens once per run, not at every dictated phrase.
    if (prompt && !helpShown) {
        // Set before the callback runs, so that a callback leading back here cannot open the help
        // a second time.
        helpShown = true;
        if (permissionHelp())
            permissionHelp()();
        log(QStringLiteral("🔐 Opening System Settings to enable Accessibility permissions"));
    }
    return false;
}

// `applicationFailure` is UTF-8 text ending just before the error code: the code and the closing
// parenthesis are appended to it.
std::optional<AccessibleElement> AccessibilityTextInsertion::focusedUIElement(const char* applicationFailure)
{
    Accessibility& ax = Accessibility::shared();
    auto application = ax.focusedApplication();
    if (!application) {
        log(QString::fromUtf8(applicationFailure) + code(application.error()) + QStringLiteral(")"));
        return std::nullopt;
    }
    auto element = ax.focusedElement(*application);
    if (!element) {
        log(QStringLiteral("⚠️ No focused UI element found (AXError = ") + code(element.error()) +
            QStringLiteral(")"));
        return std::nullopt;
    }
    return *element;
}

// The strictest finder: the role alone decides, so an editable element with a role outside
// textFieldRoles() is turned down.
std::optional<AccessibleElement> AccessibilityTextInsertion::findStandardTextField()
{
    if (!requestAccessibilityPermission(true)) {
        log(QStringLiteral("⚠️ Please enable Accessibility permissions in System Settings > Privacy & "
                           "Security > Accessibility"));
        return std::nullopt;
    }
    Accessibility& ax = Accessibility::shared();
    auto application = ax.focusedApplication();
    if (!application) {
        const int failure = application.error().code;
        if (failure == int(AccessibilityError::CannotComplete)) {
            log(QStringLiteral("⚠️ Cannot complete the operation. This may happen if your app is "
                               "sandboxed. Remove sandbox for this feature to work."));
        } else if (failure == int(AccessibilityError::Failure)) {
            log(QStringLiteral("⚠️ App is not trusted for Accessibility. Please check System Settings > "
                               "Privacy & Security > Accessibility."));
            // The check at the top has passed, so this has an effect only if the bus was switched
            // off in between.
            requestAccessibilityPermission(true);
        } else {
            log(QStringLiteral("⚠️ Could not get focused application (AXError = ") +
                code(application.error()) + QStringLiteral(")"));
        }
        return std::nullopt;
    }
    auto element = ax.focusedElement(*application);
    if (!element) {
        log(QStringLiteral("⚠️ No focused UI element found (AXError = ") + code(element.error()) +
            QStringLiteral(")"));
        return std::nullopt;
    }
    auto role = ax.role(*element);
    if (!role) {
        log(QStringLiteral("⚠️ Failed to get role of focused element (AXError = ") + code(role.error()) +
            QStringLiteral(")"));
        return std::nullopt;
    }
    log(QStringLiteral("🔍 Focused element role: ") + *role);
    if (textFieldRoles().contains(*role)) {
        log(QStringLiteral("✅ Found text field with role: ") + *role);
        return *element;
    }
    log(QStringLiteral("⚠️ Focused element is not a text field (role: ") + *role + QStringLiteral(")"));
    return std::nullopt;
}

std::optional<AccessibleElement> AccessibilityTextInsertion::findEditableElement()
{
    auto element = focusedUIElement("⚠️ Could not get focused application (AXError = ");
    if (!element)
        return std::nullopt;
    Accessibility& ax = Accessibility::shared();
    if (isTrue(ax.isEditable(*element))) {
        log(QStringLiteral("✅ Found editable element"));
        return element;
    }
    // Only the success of the read counts, not what was read, so an element that is not editable
    // but exposes a value is accepted too.
    if (ax.value(*element)) {
        log(QStringLiteral("✅ Found element with value attribute"));
        return element;
    }
    log(QStringLiteral("⚠️ No editable element found"));
    return std::nullopt;
}

std::optional<AccessibleElement> AccessibilityTextInsertion::findWebTextInput()
{
    log(QStringLiteral("🔍 Looking for text input within web content..."));
    auto webArea = focusedUIElement("⚠️ Could not get focused application (AXError = ");
    if (!webArea)
        return std::nullopt;
    Accessibility& ax = Accessibility::shared();
    auto role = ax.role(*webArea);
    if (!role) {
        log(QStringLiteral("⚠️ No web text input found"));
        return std::nullopt;
    }
    log(QStringLiteral("🔍 Focused element role: ") + *role);
    // The focused element must itself be the web area. When the application names a field inside
    // the page directly, this finder returns nothing.
    if (*role != QLatin1String("AXWebArea")) {
        log(QStringLiteral("⚠️ No web text input found"));
        return std::nullopt;
    }
    log(QStringLiteral("✅ Found web area"));
    // The area is asked for its own focused element. If it names itself, that says nothing new and
    // the search below takes over.
    if (auto node = ax.focusedElement(*webArea); node && !(*node == *webArea)) {
        if (auto nodeRole = ax.role(*node)) {
            log(QStringLiteral("🔍 Focused node role: ") + *nodeRole);
            if (webInputRoles().contains(*nodeRole)) {
                log(QStringLiteral("✅ Found text input in web area with role: ") + *nodeRole);
                return *node;
            }
            if (isTrue(ax.isEditable(*node))) {
                log(QStringLiteral("✅ Found editable element in web area"));
                return *node;
            }
        }
    }
    // Reached when the area named no other element, or one that gave no role or was neither a
    // known input nor editable.
    return searchChildrenForFocusedInput(*webArea);
}

// Tests the descendants of `element`, not `element` itself. An empty result can mean that nothing
// focused was found or that a limit was reached.
std::optional<AccessibleElement>
AccessibilityTextInsertion::searchChildrenForFocusedInput(const AccessibleElement& element)
{
    // Bounded: a web page can hold tens of thousands of objects, each one a round trip to its application.
    QElapsedTimer clock;
    clock.start();
    int visited = 0;
    std::optional<AccessibleElement> found;
    // The returned bool only says that the walk stopped early; `found` tells whether it stopped on
    // a match.
    searchChildren(element, 1, visited, clock, found);
    return found;
}

// Walks depth first, testing a child before its own children. True ends the whole search, on a
// match or a spent limit; false lets the caller go on with the next sibling. `visited`, `clock`
// and `found` are shared by all levels, so the limits hold for the whole walk.
bool AccessibilityTextInsertion::searchChildren(const AccessibleElement& element, int depth, int& visited,
                                                const QElapsedTimer& clock,
                                                std::optional<AccessibleElement>& found)
{
    // The first children are at depth 1, so elements up to 40 levels below the start are tested.
    // Deeper ones are skipped without ending the search elsewhere.
    if (depth > kSearchDepth)
        return false;
    Accessibility& ax = Accessibility::shared();
    // No more children than the search may still look at.
    auto kids = ax.children(element, kSearchNodes - visited);
    if (!kids)
        return false;
    for (const AccessibleElement& child : std::as_const(*kids)) {
        // Counted before the test: the 2000th element is still looked at, a 2001st would end the
        // search. The time is checked between elements, so a slow answer can carry the walk past
        // 500 ms.
        if (++visited > kSearchNodes || clock.elapsed() > kSearchMs)
            return true; // give up the whole search
        // A child that gives no role is not tested itself, but its children are still searched.
        if (auto role = ax.role(child)) {
            // The role is compared first, which saves asking about the focus for other roles.
            // Focus is required because a page can hold many inputs.
            if (webInputRoles().contains(*role) && isTrue(ax.isFocused(child))) {
                log(QStringLiteral("✅ Found focused text input in children with role: ") + *role);
                found = child;
                return true;
            }
            if (isTrue(ax.isEditable(child)) && isTrue(ax.isFocused(child))) {
                log(QStringLiteral("✅ Found focused editable element in children"));
                found = child;
                return true;
            }
        }
        if (searchChildren(child, depth + 1, visited, clock, found))
            return true;
    }
    return false;
}

std::optional<AccessibleElement> AccessibilityTextInsertion::getFocusedApplication()
{
    auto application = Accessibility::shared().focusedApplication();
    if (!application) {
        log(QStringLiteral("⚠️ Could not get focused application (AXError = ") +
            code(application.error()) + QStringLiteral(")"));
        return std::nullopt;
    }
    return *application;
}

// The element named by the application must itself confirm that it has the focus. Its role is not
// checked, so the result need not be a text field, and failures are not logged.
std::optional<AccessibleElement>
AccessibilityTextInsertion::findFocusedElement(const AccessibleElement& application)
{
    Accessibility& ax = Accessibility::shared();
    auto element = ax.focusedElement(application);
    if (!element)
        return std::nullopt;
    if (isTrue(ax.isFocused(*element))) {
        log(QStringLiteral("✅ Found element with AXFocused = true"));
        return *element;
    }
    return std::nullopt;
}
