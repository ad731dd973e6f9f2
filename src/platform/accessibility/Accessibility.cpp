/*
 * Keeps the process-wide accessibility object and supplies the answers of a backend that does not
 * override the optional queries. shared() returns the installed object, or else an AT-SPI one
 * built at first need. Errors made here pass through failure(), which gives them one domain, and
 * background work runs one piece at a time before its completion is queued to the main thread.
 */
#include "accessibility/Accessibility.h"

#include "accessibility/AtSpiAccessibility.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {
// Not owned: the installer keeps the object alive until it is replaced or reset to nullptr.
Accessibility* installed = nullptr;
}

Accessibility::~Accessibility() = default;

Accessibility& Accessibility::shared()
{
    if (installed)
        return *installed;
    static AtSpiAccessibility atspi;
    return atspi;
}

void Accessibility::setShared(Accessibility* accessibility)
{
    installed = accessibility;
}

std::unexpected<Error> Accessibility::failure(AccessibilityError code, const QString& message)
{
    return makeError(QStringLiteral("Accessibility"), int(code), message);
}

std::unexpected<Error> Accessibility::searchLimitReached()
{
    return failure(AccessibilityError::CannotComplete, QStringLiteral("focus search limit reached"));
}

bool Accessibility::isSearchLimit(const Error& error)
{
    // The message is compared as well as the code, because time-outs and vanished programs are
    // CannotComplete too.
    return error.code == int(AccessibilityError::CannotComplete) &&
           error.message == searchLimitReached().error().message;
}

std::optional<AccessibleElement> Accessibility::lastFocusedElement()
{
    return std::nullopt;
}

Result<SelectedCells> Accessibility::selectedCells(const AccessibleElement&, int)
{
    return failure(AccessibilityError::NotImplemented, QStringLiteral("selectedCells"));
}

std::optional<AccessibleElement> Accessibility::activeDescendant(const AccessibleElement&)
{
    return std::nullopt;
}

Result<qint64> Accessibility::processOf(const AccessibleElement&)
{
    return failure(AccessibilityError::NotImplemented, QStringLiteral("processOf"));
}

void Accessibility::askInBackground(QObject* context, std::function<void()> work, std::function<void()> then)
{
    // One question after another, on a thread of their own: a slow program holds up only its own answers.
    struct Questions
    {
        QThreadPool pool;
        Questions() { pool.setMaxThreadCount(1); }
    };
    static Questions questions;
    questions.pool.start(
        [guard = QPointer<QObject>(context), work = std::move(work), then = std::move(then)]() mutable {
            // Runs even when the context is already gone; the guard holds back only `then`.
            work();
            QCoreApplication* application = QCoreApplication::instance();
            if (!application)
                return;
            // The application object outlives every context, so the hop back is safe even if the context
            // goes.
            QMetaObject::invokeMethod(
                application,
                [guard, then = std::move(then)] {
                    // Tested on arrival, since the context may have been destroyed while the call
                    // was queued.
                    if (guard)
                        then();
                },
                Qt::QueuedConnection);
        });
}
