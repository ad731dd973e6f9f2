/*
 * Reads and operates another process's user interface through its AT-SPI accessibility tree. The
 * driver picks the application out of the desktop's children by process id, then searches
 * downwards from it and hands back elements, each holding its own reference to a remote object.
 * Readings are queries to that object, and a failed one comes back as an empty value or false
 * rather than as an error. Actions take two routes: some go through the accessibility interfaces,
 * while clicking and typing go through XdoTool and so depend on screen position and keyboard
 * focus.
 */
#include "AtSpiDriver.h"

#include "XdoTool.h"

#include <QtTest>

#include <atspi/atspi.h>

namespace {

// Takes ownership of the string and frees it. A null pointer, as left by a failed call, becomes an
// empty QString, and g_free accepts null, so callers need no check of their own.
QString taken(gchar* text)
{
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// Frees the error but cannot clear the caller's pointer. GLib expects that pointer to be null on
// entry, so it must be reset before it is passed to another call.
void ignore(GError* error)
{
    if (error)
        g_error_free(error);
}

// A null object or a state set that could not be had counts as "state not set". Searches therefore
// pass over an element that cannot report itself as showing.
bool hasState(AtspiAccessible* object, AtspiStateType state)
{
    if (!object)
        return false;
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool result = states && atspi_state_set_contains(states, state);
    if (states)
        g_object_unref(states);
    return result;
}

// The static local makes atspi_init run once, however many drivers are created.
void ensureInitialised()
{
    static const bool initialised = [] {
        atspi_init();
        return true;
    }();
    Q_UNUSED(initialised);
}

// Depth-first search in document order. The starting element itself is not tested, only what lies
// below it. With firstOnly unset, the search also descends into a match, so nested matches are all
// gathered.
void collect(const AtSpiElement& element, const AtSpiDriver::Predicate& predicate, QList<AtSpiElement>& found,
             bool firstOnly, int depth = 0)
{
    // The starting element's children are tested at depth 0 and the call at depth 61 returns at
    // once, so at most 61 levels below the start are looked at.
    if (depth > 60 || (firstOnly && !found.isEmpty()))
        return;
    for (const AtSpiElement& child : element.children()) {
        // Skipping a child that is not showing drops its whole subtree too, including any
        // descendant that would match.
        if (!child.isShowing())
            continue;
        if (predicate(child)) {
            found.append(child);
            if (firstOnly)
                return;
        }
        collect(child, predicate, found, firstOnly, depth + 1);
        // Ends the loop at this level once the recursion has found something, so the remaining
        // siblings are not queried.
        if (firstOnly && !found.isEmpty())
            return;
    }
}

} // namespace

// Takes over the caller's reference without adding one; the destructor releases it. Pass only a
// reference that is owned, or null for an empty element.
AtSpiElement::AtSpiElement(AtspiAccessible* adopted)
    : m_object(adopted)
{}

AtSpiElement::AtSpiElement(const AtSpiElement& other)
    : m_object(other.m_object ? ATSPI_ACCESSIBLE(g_object_ref(other.m_object)) : nullptr)
{}

AtSpiElement& AtSpiElement::operator=(const AtSpiElement& other)
{
    if (this != &other) {
        AtspiAccessible* previous = m_object;
        // The new reference is taken before the old one is released. When both elements hold the
        // same object, its count then cannot drop to zero in between.
        m_object = other.m_object ? ATSPI_ACCESSIBLE(g_object_ref(other.m_object)) : nullptr;
        if (previous)
            g_object_unref(previous);
    }
    return *this;
}

AtSpiElement::~AtSpiElement()
{
    if (m_object)
        g_object_unref(m_object);
}

QString AtSpiElement::name() const
{
    if (!m_object)
        return {};
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(m_object, &error);
    ignore(error);
    return taken(name);
}

QString AtSpiElement::role() const
{
    if (!m_object)
        return {};
    GError* error = nullptr;
    gchar* role = atspi_accessible_get_role_name(m_object, &error);
    ignore(error);
    return taken(role);
}

QString AtSpiElement::description() const
{
    if (!m_object)
        return {};
    GError* error = nullptr;
    gchar* description = atspi_accessible_get_description(m_object, &error);
    ignore(error);
    return taken(description);
}

QString AtSpiElement::text() const
{
    if (!m_object)
        return {};
    AtspiText* text = atspi_accessible_get_text_iface(m_object);
    if (!text)
        return {};
    GError* error = nullptr;
    // An end offset of -1 means up to the end of the text.
    gchar* contents = atspi_text_get_text(text, 0, -1, &error);
    ignore(error);
    g_object_unref(text);
    return taken(contents);
}

bool AtSpiElement::isShowing() const
{
    return hasState(m_object, ATSPI_STATE_SHOWING);
}

bool AtSpiElement::isFocused() const
{
    return hasState(m_object, ATSPI_STATE_FOCUSED);
}

bool AtSpiElement::isSelected() const
{
    return hasState(m_object, ATSPI_STATE_SELECTED);
}

bool AtSpiElement::isEnabled() const
{
    return hasState(m_object, ATSPI_STATE_ENABLED);
}

QStringList AtSpiElement::actions() const
{
    QStringList names;
    if (!m_object)
        return names;
    AtspiAction* action = atspi_accessible_get_action_iface(m_object);
    if (!action)
        return names;
    GError* error = nullptr;
    const int count = atspi_action_get_n_actions(action, &error);
    ignore(error);
    for (int i = 0; i < count; ++i) {
        // The previous round's error has been freed, so the pointer must be null again before the
        // next call.
        error = nullptr;
        names << taken(atspi_action_get_action_name(action, i, &error));
        ignore(error);
    }
    g_object_unref(action);
    return names;
}

// Prefers an action called "Press", then "press", then whichever comes first. With "click" and
// "press" index 1 is run; with "Toggle" and "SetFocus" index 0. With no actions the index stays -1
// and nothing is called.
bool AtSpiElement::press() const
{
    if (!m_object)
        return false;
    AtspiAction* action = atspi_accessible_get_action_iface(m_object);
    if (!action)
        return false;
    const QStringList names = actions();
    qsizetype index = names.indexOf(QStringLiteral("Press"));
    if (index < 0)
        index = names.indexOf(QStringLiteral("press"));
    if (index < 0)
        index = names.isEmpty() ? -1 : 0;
    GError* error = nullptr;
    const bool done = index >= 0 && atspi_action_do_action(action, int(index), &error);
    if (error) {
        qWarning().noquote() << "pressing" << describe() << "failed:" << error->message;
        g_error_free(error);
    }
    g_object_unref(action);
    return done;
}

// True means the request was accepted. The focused state may follow later, which is why typeInto
// waits for it.
bool AtSpiElement::focus() const
{
    if (!m_object)
        return false;
    AtspiComponent* component = atspi_accessible_get_component_iface(m_object);
    if (!component)
        return false;
    GError* error = nullptr;
    const bool done = atspi_component_grab_focus(component, &error);
    ignore(error);
    g_object_unref(component);
    return done;
}

QRect AtSpiElement::extents() const
{
    if (!m_object)
        return {};
    AtspiComponent* component = atspi_accessible_get_component_iface(m_object);
    if (!component)
        return {};
    GError* error = nullptr;
    // Screen coordinates are needed because click passes the centre of this rectangle to the
    // pointer tool.
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    ignore(error);
    g_object_unref(component);
    if (!rect)
        return {};
    const QRect result(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    return result;
}

// Clicks the middle of the element: a rectangle at 10,20 sized 100 by 30 gives 59,34. An element
// without a usable area yields false and the pointer stays put. True means that the command was
// issued, not that the element reacted.
bool AtSpiElement::click() const
{
    const QRect area = extents();
    if (area.isEmpty())
        return false;
    XdoTool::run({QStringLiteral("mousemove"), QString::number(area.center().x()),
                  QString::number(area.center().y()), QStringLiteral("click"), QStringLiteral("1")});
    return true;
}

// Selection belongs to the container, so the parent is asked to select this element by its index.
// A valid parent also implies that m_object is not null.
bool AtSpiElement::select() const
{
    const AtSpiElement container = parent();
    if (!container)
        return false;
    AtspiSelection* selection = atspi_accessible_get_selection_iface(container.object());
    if (!selection)
        return false;
    GError* error = nullptr;
    const int index = atspi_accessible_get_index_in_parent(m_object, &error);
    ignore(error);
    error = nullptr;
    const bool done = index >= 0 && atspi_selection_select_child(selection, index, &error);
    ignore(error);
    g_object_unref(selection);
    return done;
}

bool AtSpiElement::setText(const QString& text) const
{
    if (!m_object)
        return false;
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(m_object);
    if (!editable)
        return false;
    GError* error = nullptr;
    // The temporary UTF-8 buffer lives until the end of this statement, long enough for the call.
    const bool done = atspi_editable_text_set_text_contents(editable, text.toUtf8().constData(), &error);
    ignore(error);
    g_object_unref(editable);
    return done;
}

bool AtSpiElement::selectText(int from, int to) const
{
    if (!m_object)
        return false;
    AtspiText* text = atspi_accessible_get_text_iface(m_object);
    if (!text)
        return false;
    GError* error = nullptr;
    // Equal offsets place the caret: 3,3 puts it at offset 3. Different ones set selection number
    // 0: 0,5 covers the first five characters.
    const bool done = from == to ? atspi_text_set_caret_offset(text, from, &error)
                                 : atspi_text_set_selection(text, 0, from, to, &error);
    ignore(error);
    g_object_unref(text);
    return done;
}

AtSpiElement AtSpiElement::parent() const
{
    if (!m_object)
        return {};
    GError* error = nullptr;
    AtspiAccessible* parent = atspi_accessible_get_parent(m_object, &error);
    ignore(error);
    return AtSpiElement(parent);
}

QList<AtSpiElement> AtSpiElement::children() const
{
    QList<AtSpiElement> result;
    if (!m_object)
        return result;
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(m_object, &error);
    ignore(error);
    for (int i = 0; i < count; ++i) {
        error = nullptr;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(m_object, i, &error);
        ignore(error);
        // Children that could not be fetched are left out, so a position in this list may differ
        // from the index in the parent.
        if (child)
            result.append(AtSpiElement(child));
    }
    return result;
}

// The name must match exactly, including case. An empty role accepts any role.
AtSpiElement AtSpiElement::find(const QString& name, const QString& role) const
{
    return find(
        [&](const AtSpiElement& e) { return e.name() == name && (role.isEmpty() || e.role() == role); });
}

AtSpiElement AtSpiElement::find(const std::function<bool(const AtSpiElement&)>& predicate) const
{
    QList<AtSpiElement> found;
    collect(*this, predicate, found, true);
    // Gives an empty, invalid element when nothing matched.
    return found.value(0);
}

QList<AtSpiElement> AtSpiElement::findAll(const std::function<bool(const AtSpiElement&)>& predicate) const
{
    QList<AtSpiElement> found;
    collect(*this, predicate, found, false);
    return found;
}

QString AtSpiElement::describe() const
{
    if (!isValid())
        return QStringLiteral("(none)");
    const QString shown = text();
    // Both values are filled in by one arg call, so a "%1" inside a name is not taken for a
    // placeholder. Text is cut to 80 characters.
    return QStringLiteral("%1 \"%2\"").arg(role(), name()) +
           (shown.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(shown.left(80)));
}

AtSpiDriver::AtSpiDriver(qint64 pid)
    : m_pid(pid)
{
    ensureInitialised();
}

// Only a successful lookup is kept. Until the process appears on the desktop, each call searches
// again, so waiting may begin before the program has registered.
AtSpiElement AtSpiDriver::application()
{
    if (m_application)
        return m_application;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return {};
    const AtSpiElement root(desktop);
    for (const AtSpiElement& app : root.children()) {
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(app.object(), &error);
        ignore(error);
        if (qint64(pid) == m_pid) {
            // Names and states change all the time under a test: read them fresh on every call.
            atspi_accessible_set_cache_mask(app.object(), ATSPI_CACHE_NONE);
            m_application = app;
            break;
        }
    }
    return m_application;
}

AtSpiElement AtSpiDriver::find(const QString& name, const QString& role)
{
    return find(
        [&](const AtSpiElement& e) { return e.name() == name && (role.isEmpty() || e.role() == role); });
}

// The pattern may match anywhere in the name unless it is anchored: "Save" also finds "Save as".
AtSpiElement AtSpiDriver::find(const QRegularExpression& name, const QString& role)
{
    return find([&](const AtSpiElement& e) {
        return name.match(e.name()).hasMatch() && (role.isEmpty() || e.role() == role);
    });
}

AtSpiElement AtSpiDriver::find(const Predicate& predicate)
{
    // Without an application this searches an empty element, which has no children, so the result
    // is empty too.
    return application().find(predicate);
}

QList<AtSpiElement> AtSpiDriver::findAll(const Predicate& predicate)
{
    return application().findAll(predicate);
}

AtSpiElement AtSpiDriver::waitFor(const QString& name, const QString& role, int timeoutMs)
{
    return waitFor(
        [&](const AtSpiElement& e) { return e.name() == name && (role.isEmpty() || e.role() == role); },
        timeoutMs);
}

AtSpiElement AtSpiDriver::waitFor(const QRegularExpression& name, const QString& role, int timeoutMs)
{
    return waitFor(
        [&](const AtSpiElement& e) {
            return name.match(e.name()).hasMatch() && (role.isEmpty() || e.role() == role);
        },
        timeoutMs);
}

// Repeats the whole search until it succeeds or time runs out, with the test's own event loop
// running in between. After a timeout the last search's invalid element is returned, so callers
// must check it.
AtSpiElement AtSpiDriver::waitFor(const Predicate& predicate, int timeoutMs)
{
    AtSpiElement found;
    (void)QTest::qWaitFor([&] { return (found = find(predicate)).isValid(); }, timeoutMs);
    return found;
}

// Keystrokes go to whatever holds the focus, so nothing is typed until the element reports it. An
// element already focused is not asked again; otherwise the wait lasts up to 5000 ms.
bool AtSpiDriver::typeInto(const AtSpiElement& element, const QString& text)
{
    if (!element)
        return false;
    if (!element.isFocused() && !element.focus())
        return false;
    if (!QTest::qWaitFor([&] { return element.isFocused(); }, 5000)) {
        qWarning().noquote() << element.describe() << "did not take the focus";
        return false;
    }
    XdoTool::type(text);
    return true;
}

// Lists showing elements one per line, two spaces deeper per level: windows directly under the
// application start at column 0, their children at column 2. Hidden subtrees are left out, as they
// are in searches.
QString AtSpiDriver::dump()
{
    QStringList lines;
    // The lambda calls itself through this variable, so its type must be spelled out; auto could
    // not be used inside its own initialiser.
    const std::function<void(const AtSpiElement&, int)> walk = [&](const AtSpiElement& element, int depth) {
        for (const AtSpiElement& child : element.children()) {
            if (!child.isShowing())
                continue;
            lines << QString(depth * 2, u' ') + child.describe();
            walk(child, depth + 1);
        }
    };
    walk(application(), 0);
    return lines.join(u'\n');
}
