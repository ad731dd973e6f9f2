#pragma once

#include "Error.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QObject;

// One object of another application's accessibility tree: the bus name of its application and its path.
struct AccessibleElement
{
    QString service;
    QString path;

    bool isValid() const { return !service.isEmpty() && !path.isEmpty(); }
    bool operator==(const AccessibleElement& other) const = default;
};

// Error codes of the accessibility layer (Error::domain "Accessibility"). The values follow the classic
// accessibility error numbering so that log lines read the same on every platform.
enum class AccessibilityError
{
    Failure = -25200,
    InvalidElement = -25202,
    CannotComplete = -25204, // no answer in time, application gone, not on the bus
    AttributeUnsupported = -25205,
    ActionUnsupported = -25206,
    NotImplemented = -25208, // the object lacks the interface asked for
    APIDisabled = -25211,    // the accessibility bus is switched off
    NoValue = -25212,        // the object has no text value
};

// Selection or text range in UTF-16 units of the element's value.
struct TextRange
{
    int start = 0;
    int end = 0;
};

// A cell of a table (a sheet) and what it shows, where it stands in the table.
struct TableCell
{
    int row = 0;
    int column = 0;
    QString text;
};

// The cells read of a table's selection, and how many are selected (more than were read when it was cut).
struct SelectedCells
{
    QList<TableCell> cells;
    int selected = 0;
};

// The accessibility interface of other applications, in the vocabulary the insertion and selection code uses.
// Roles come back as "AXTextField" (single-line entry), "AXTextArea" (multi-line text), "AXStaticText",
// "AXWebArea", "AXButton", "AXSecureTextField" (password entry), else "AX" + the role's own name.
// Calls block for at most a short timeout; they may be made from any thread.
class Accessibility
{
public:
    virtual ~Accessibility();

    // Process-wide like the session's accessibility bus it speaks to: one connection, asked from the
    // insertion, selection and focus code alike. Tests install their own.
    static Accessibility& shared();
    // Tests install their own; nullptr returns to the AT-SPI bus.
    static void setShared(Accessibility* accessibility);

    static std::unexpected<Error> failure(AccessibilityError code, const QString& message);
    // A search of a program's elements that reached its limits before it found the focused one: the
    // program answered, there was too much to look through in time.
    static std::unexpected<Error> searchLimitReached();
    static bool isSearchLimit(const Error& error);

    // Whether other applications expose their widgets to us (the accessibility bus is on).
    virtual bool isEnabled() = 0;

    // The application of the active window.
    virtual Result<AccessibleElement> focusedApplication() = 0;
    // The object with the keyboard focus inside an application.
    virtual Result<AccessibleElement> focusedElement(const AccessibleElement& application) = 0;

    virtual Result<QString> role(const AccessibleElement& element) = 0;
    virtual Result<QString> value(const AccessibleElement& element) = 0;
    // Whether the element has a text at all (value() answers), without reading it: a document's text can
    // run to many megabytes.
    virtual Result<bool> hasText(const AccessibleElement& element)
    {
        auto text = value(element);
        if (!text)
            return std::unexpected(text.error());
        return true;
    }
    virtual Result<bool> isEditable(const AccessibleElement& element) = 0;
    virtual Result<bool> isFocused(const AccessibleElement& element) = 0;
    // The first `atMost` children: a program may claim millions (a spreadsheet's cells), and each one it is
    // asked for it must make.
    virtual Result<QList<AccessibleElement>> children(const AccessibleElement& element, int atMost) = 0;
    virtual Result<QString> selectedText(const AccessibleElement& element) = 0;
    virtual Result<TextRange> selection(const AccessibleElement& element) = 0;
    virtual Result<int> caretOffset(const AccessibleElement& element) = 0;

    virtual Result<void> setValue(const AccessibleElement& element, const QString& text) = 0;
    // Replaces [start, end) of the value by text (start == end inserts).
    virtual Result<void> replaceText(const AccessibleElement& element, int start, int end,
                                     const QString& text) = 0;
    virtual Result<void> setSelection(const AccessibleElement& element, int start, int end) = 0;
    // Performs the element's press/click/activate action.
    virtual Result<void> press(const AccessibleElement& element) = 0;

    // The cells selected in a table, each with its text, in no given order; none when no cell is selected,
    // the first `atMost` the table tells when more are.
    virtual Result<SelectedCells> selectedCells(const AccessibleElement& table, int atMost);
    // The descendant that an element managing its descendants (a sheet, whose cells are made when asked
    // for) last said is its active one (the cell under a sheet's cursor), as the bus's events tell; none
    // before it has said so. Listening starts on the main thread, with lastFocusedElement(). Any thread.
    virtual std::optional<AccessibleElement> activeDescendant(const AccessibleElement& container);

    // The element that last said it took the keyboard focus, as the bus's focus events tell (the way screen
    // readers follow the focus, without searching any tree); none before one has said so, or once it lost
    // the focus. The first call starts listening. Main thread.
    virtual std::optional<AccessibleElement> lastFocusedElement();
    // The process of the program an element belongs to.
    virtual Result<qint64> processOf(const AccessibleElement& element);

    // Runs `work` (questions to other programs, which may take up to their time limits) on a thread kept
    // for them, then `then` on the main thread while `context` is alive.
    virtual void askInBackground(QObject* context, std::function<void()> work, std::function<void()> then);
};
