#include "input/TextSelectionService.h"

#include "accessibility/Accessibility.h"
#include "input/ClipboardTextInsertion.h"
#include "input/InsertionLog.h"
#include "keys/KeyInjector.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"

#include <algorithm>
#include <utility>

TALVO_LOGGING_CATEGORY(lcTextSelectionService, "TextSelectionService")

namespace {

void log(const QString& line)
{
    Log::console(lcTextSelectionService(), QStringLiteral("📝 TextSelectionService: ") + line);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool isRestriction(const Error& error)
{
    return error.code == int(AccessibilityError::APIDisabled) ||
           error.code == int(AccessibilityError::NotImplemented) ||
           error.code == int(AccessibilityError::CannotComplete);
}

// Selected text and clipboard content are shown by their length only, unless verbose logging is on.
QString shownContent(const std::optional<QString>& text)
{
    if (!text)
        return QStringLiteral("(nil)");
    if (Log::verbose())
        return text->left(20);
    return QStringLiteral("<%1 characters>").arg(text->size());
}

} // namespace

TextSelectionService::TextSelectionService(KeyInjector& keys, ClipboardTextInsertion* pastes, QObject* parent)
    : QObject(parent)
    , m_keys(keys)
    , m_pastes(pastes)
{
    m_pool.setMaxThreadCount(1);
    m_runner = [this](std::function<AccessibilitySelectionResult()> work,
                      std::function<void(const AccessibilitySelectionResult&)> then) {
        QPointer<TextSelectionService> self(this);
        m_pool.start([self, work = std::move(work), then = std::move(then)] {
            const AccessibilitySelectionResult result = work();
            if (self)
                QMetaObject::invokeMethod(
                    self.data(), [then, result] { then(result); }, Qt::QueuedConnection);
        });
    };
    log(QStringLiteral("App has accessibility permission: ") + boolText(Accessibility::shared().isEnabled()));
}

TextSelectionService::~TextSelectionService()
{
    m_pool.waitForDone();
}

const QStringList& TextSelectionService::commonCodeEditorPatterns()
{
    static const QStringList patterns = {
        QStringLiteral("code"),    QStringLiteral("editor"),    QStringLiteral("studio"),
        QStringLiteral("vscode"),  QStringLiteral("xcode"),     QStringLiteral("sublime"),
        QStringLiteral("atom"),    QStringLiteral("jetbrains"), QStringLiteral("intellij"),
        QStringLiteral("pycharm"), QStringLiteral("webstorm"),  QStringLiteral("cursor"),
        QStringLiteral("nova"),    QStringLiteral("vim"),       QStringLiteral("emacs"),
        QStringLiteral("textmate")};
    return patterns;
}

const QStringList& TextSelectionService::knownClipboardFallbackApps()
{
    // WM_CLASS beginnings of code editors.
    static const QStringList prefixes = {
        QStringLiteral("Code"),       QStringLiteral("VSCodium"), QStringLiteral("Sublime_text"),
        QStringLiteral("jetbrains-"), QStringLiteral("Cursor"),   QStringLiteral("Emacs"),
        QStringLiteral("Gvim"),       QStringLiteral("kate"),     QStringLiteral("Geany")};
    return prefixes;
}

bool TextSelectionService::isCodeEditor(const QString& identifier, const QString& lowercasedName)
{
    for (const QString& prefix : knownClipboardFallbackApps()) {
        if (identifier.startsWith(prefix))
            return true;
    }
    const QString lowered = identifier.toLower();
    for (const QString& pattern : commonCodeEditorPatterns()) {
        if (lowered.contains(pattern) || lowercasedName.contains(pattern))
            return true;
    }
    return false;
}

bool TextSelectionService::isWholeSelection(const QString& accessibilityText,
                                            const std::optional<QString>& primaryText)
{
    if (accessibilityText.isEmpty() || accessibilityText.contains(QChar::ObjectReplacementCharacter))
        return false;
    return !primaryText || accessibilityText.size() >= primaryText->size();
}

bool TextSelectionService::isTextualRole(const std::optional<QString>& role)
{
    if (!role)
        return false;
    static const QStringList exact = {QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                      QStringLiteral("AXStaticText"), QStringLiteral("AXWebArea")};
    if (exact.contains(*role))
        return true;
    for (const char* part : {"Text", "text", "Editor", "Document"}) {
        if (role->contains(QLatin1String(part)))
            return true;
    }
    return false;
}

QString TextSelectionService::cellsText(QList<TableCell> cells)
{
    std::sort(cells.begin(), cells.end(), [](const TableCell& a, const TableCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    QString text;
    for (qsizetype at = 0; at < cells.size(); ++at) {
        if (at > 0)
            text += cells.at(at).row == cells.at(at - 1).row ? QLatin1Char('\t') : QLatin1Char('\n');
        text += cells.at(at).text;
    }
    return text;
}

AccessibilitySelectionResult TextSelectionService::getSelectedTextViaAccessibility()
{
    Accessibility& ax = Accessibility::shared();
    AccessibilitySelectionResult result;
    auto restricted = [&](const QString& logPrefix, const QString& reasonPrefix, const Error& error) {
        log(logPrefix + error.message + QStringLiteral(", possible restriction"));
        result.shouldTryClipboard = true;
        result.accessibilityRestricted = true;
        result.reason = reasonPrefix + error.message;
        return result;
    };

    auto application = ax.focusedApplication();
    if (!application) {
        if (isRestriction(application.error()))
            return restricted(QStringLiteral("Accessibility API error: "),
                              QStringLiteral("Accessibility API error: "), application.error());
        log(QStringLiteral("No focused app found"));
        result.reason = QStringLiteral("No focused app");
        return result;
    }
    auto element = ax.focusedElement(*application);
    if (!element) {
        if (isRestriction(element.error()))
            return restricted(QStringLiteral("Focused element error: "),
                              QStringLiteral("Accessibility restricted: "), element.error());
        log(QStringLiteral("No focused element found"));
        result.reason = QStringLiteral("No focused element");
        result.focusUnknown = true;
        return result;
    }

    auto role = ax.role(*element);
    if (role && *role == QLatin1String("AXSecureTextField")) {
        // A password is never captured, neither read nor copied.
        result.role = *role;
        result.isPasswordField = true;
        result.reason = QStringLiteral("Password field");
        return result;
    }

    auto selected = ax.selectedText(*element);
    if (!selected && isRestriction(selected.error()) &&
        selected.error().code != int(AccessibilityError::NotImplemented))
        return restricted(QStringLiteral("Selected text error: "),
                          QStringLiteral("Accessibility restricted: "), selected.error());
    if (selected) {
        result.selectionAnswered = true;
        log(QStringLiteral("Found selected text via accessibility: ") + InsertionLog::shown(*selected));
        if (!selected->isEmpty()) {
            result.text = *selected;
            result.role = role ? std::optional<QString>(*role) : std::nullopt;
            result.isTextField = true;
            result.isTextualElement = true;
            result.hasSelectionAttributes = true;
            result.shouldTryClipboard = true;
            result.reason = QStringLiteral("Has selected text");
            return result;
        }
        log(QStringLiteral("Selected text was empty"));
    } else {
        log(QStringLiteral("Could not get selected text, error: ") + QString::number(selected.error().code));
    }

    if (role && *role == QLatin1String("AXTable")) {
        // A sheet: its selected cells, or the one under its cursor, which it names as its active descendant.
        std::optional<QString> shown;
        if (auto cells = ax.selectedCells(*element, kCellsRead)) {
            if (!cells->cells.isEmpty()) {
                log(QStringLiteral("%1 cells of the focused table are selected").arg(cells->selected));
                shown = cellsText(cells->cells);
                // Only the first cells are read of a larger selection: the text says so at its end.
                if (cells->selected > cells->cells.size())
                    *shown += u'\n' + tr("(Only the first %1 of the %2 selected cells)")
                                          .arg(cells->cells.size())
                                          .arg(cells->selected);
            } else if (const auto active = ax.activeDescendant(*element)) {
                log(QStringLiteral(
                    "No cell of the focused table is selected: the one under its cursor is read"));
                shown = ax.value(*active).value_or(QString());
            } else {
                log(QStringLiteral("The focused table has not said which of its cells is under the cursor"));
            }
        } else {
            log(QStringLiteral("The selected cells of the focused table could not be read: ") +
                cells.error().message);
        }
        if (shown && !shown->isEmpty()) {
            result.text = *shown;
            result.role = *role;
            result.fromCells = true;
            result.reason = QStringLiteral("Selected cells");
            return result;
        }
    }

    if (role)
        result.role = *role;
    result.isTextField =
        role && (*role == QLatin1String("AXTextField") || *role == QLatin1String("AXTextArea"));
    result.isTextualElement = isTextualRole(result.role);
    const bool hasValue = ax.hasText(*element).has_value();
    if (auto kids = ax.children(*element, kTextChildrenLookedAt)) {
        for (const AccessibleElement& child : std::as_const(*kids)) {
            auto childRole = ax.role(child);
            if (childRole && isTextualRole(*childRole)) {
                result.hasTextChildren = true;
                break;
            }
        }
    }
    result.hasSelectionAttributes = ax.selection(*element).has_value();
    if (role) {
        log(QStringLiteral("Element role: ") + *role);
        log(QStringLiteral("isTextField: ") + boolText(result.isTextField) +
            QStringLiteral(", isTextualElement: ") + boolText(result.isTextualElement) +
            QStringLiteral(", hasValue: ") + boolText(hasValue) + QStringLiteral(", hasTextChildren: ") +
            boolText(result.hasTextChildren));
    }
    result.shouldTryClipboard = true;
    if (result.isTextField)
        result.reason = QStringLiteral("Is text field");
    else if (result.isTextualElement)
        result.reason = QStringLiteral("Is textual element");
    else if (hasValue)
        result.reason = QStringLiteral("Has value attribute");
    else if (result.hasTextChildren)
        result.reason = QStringLiteral("Has textual children");
    else if (result.hasSelectionAttributes)
        result.reason = QStringLiteral("Has interactable area");
    else {
        result.reason = QStringLiteral("No text-related properties found");
        result.shouldTryClipboard = false;
    }
    return result;
}

void TextSelectionService::getSelectedText(QObject* context, Done done)
{
    m_requests.append({QPointer<QObject>(context), std::move(done)});
    if (!m_running)
        Scheduler::shared().after(0, this, [this] { startNext(); });
}

void TextSelectionService::finish(const std::optional<QString>& text)
{
    Request request = m_requests.takeFirst();
    m_running = false;
    if (request.context && request.done)
        request.done(text);
    if (!m_requests.isEmpty() && !m_running)
        startNext();
}

void TextSelectionService::runAccessibility(std::function<void(const AccessibilitySelectionResult&)> then)
{
    m_runner([] { return getSelectedTextViaAccessibility(); }, std::move(then));
}

void TextSelectionService::startNext()
{
    if (m_running || m_requests.isEmpty())
        return;
    m_running = true;
    log(QStringLiteral("Getting selected text"));
    m_app = Workspace::shared().frontmostApplication();
    const QString identifier =
        m_app && !m_app->identifier().isEmpty() ? m_app->identifier() : QStringLiteral("unknown");
    const QString name = m_app ? m_app->name().toLower() : QString();
    log(QStringLiteral("Current app is ") + name + QStringLiteral(" (") + identifier + QStringLiteral(")"));

    const bool nameCheck = identifier.contains(QLatin1String("code")) ||
                           identifier.contains(QLatin1String("editor")) ||
                           name.contains(QLatin1String("code")) || name.contains(QLatin1String("editor"));
    if (nameCheck || isCodeEditor(identifier, name)) {
        if (nameCheck)
            log(QStringLiteral("Code editor detected, applying special handling"));
        else
            log(QStringLiteral("Detected likely code editor: ") + identifier +
                QStringLiteral(", trying both methods"));
        runAccessibility([this](const AccessibilitySelectionResult& result) {
            auto viaClipboard = [this](bool primaryAllowed) {
                log(QStringLiteral("Code editor, using clipboard fallback"));
                getSelectedTextViaClipboard(primaryAllowed, [this](const std::optional<QString>& text) {
                    log(text ? QStringLiteral("Successfully got text from code editor via clipboard")
                             : QStringLiteral("No text found in code editor via either method"));
                    finish(text);
                });
            };
            if (result.text && !result.text->isEmpty()) {
                takeAccessibilityText(*result.text, [viaClipboard] { viaClipboard(true); });
                return;
            }
            if (result.isPasswordField) {
                log(QStringLiteral("Code editor, but a password field is focused: nothing is captured"));
                finish(std::nullopt);
                return;
            }
            viaClipboard(!result.selectionAnswered);
        });
        return;
    }
    if (accessibilityRestrictedApps.contains(identifier)) {
        log(QStringLiteral("App known to restrict accessibility, using clipboard directly"));
        getSelectedTextViaClipboard(true, [this](const std::optional<QString>& text) { finish(text); });
        return;
    }
    runAccessibility([this, identifier](const AccessibilitySelectionResult& result) {
        auto viaClipboard = [this, reason = result.reason](bool primaryAllowed) {
            log(QStringLiteral("Element suitable for copy: ") + reason +
                QStringLiteral(", trying clipboard"));
            getSelectedTextViaClipboard(primaryAllowed, [this](const std::optional<QString>& text) {
                log(text ? QStringLiteral("Successfully got text via clipboard")
                         : QStringLiteral("No text found via clipboard either"));
                finish(text);
            });
        };
        if (result.fromCells) {
            log(QStringLiteral("Successfully got the selected cells via accessibility"));
            finish(result.text);
        } else if (result.text && !result.text->isEmpty()) {
            takeAccessibilityText(*result.text, [viaClipboard] { viaClipboard(true); });
        } else if (result.accessibilityRestricted) {
            log(QStringLiteral("Accessibility appears restricted, adding app to restricted list"));
            accessibilityRestrictedApps.insert(identifier);
            getSelectedTextViaClipboard(true, [this](const std::optional<QString>& text) { finish(text); });
        } else if (result.shouldTryClipboard) {
            viaClipboard(!result.selectionAnswered);
        } else if (result.focusUnknown || result.role == QLatin1String("AXFiller") ||
                   result.role == QLatin1String("AXDrawingArea")) {
            // Accessibility cannot say what is selected: the program names no focused element, or the one it
            // names is a filler or a drawing area that tells nothing of its content (a terminal's screen, a
            // pane of a window, a word processor's page).
            // The primary selection of the active program holds the selection, and reading it sends no keys,
            // so it is asked where a copy is not tried.
            log(result.focusUnknown ? QStringLiteral("No focused element, asking the primary selection")
                : result.role == QLatin1String("AXFiller")
                    ? QStringLiteral("The focused element is a filler, asking the primary selection")
                    : QStringLiteral("The focused element is a drawing area, asking the primary selection"));
            const bool filler = result.role == QLatin1String("AXFiller");
            readOwnPrimary([this, filler](const std::optional<QString>& primary) {
                if (primary) {
                    log(QStringLiteral("Found selected text in the primary selection"));
                    finish(primary);
                    return;
                }
                // Keys go only to a program that answered, and only to a filler: a drawing area may be a
                // remote desktop's screen, where Ctrl+C interrupts the program running there.
                if (!m_ownPrimaryEmpty || !filler) {
                    finish(std::nullopt);
                    return;
                }
                // The program holds a selection but answered without its text (a word processor, for a
                // selection made with the keys): a copy of it is asked, as for any field.
                log(QStringLiteral("The primary selection answered with no text, trying a copy"));
                copySelection([this](const std::optional<QString>& text) {
                    log(text ? QStringLiteral("Successfully got text via clipboard")
                             : QStringLiteral("No text found via clipboard either"));
                    finish(text);
                });
            });
        } else {
            log(QStringLiteral("Element not suitable for copy, skipping clipboard: ") + result.reason);
            finish(std::nullopt);
        }
    });
}

void TextSelectionService::takeAccessibilityText(const QString& text, std::function<void()> otherwise)
{
    readOwnPrimary([this, text, otherwise](const std::optional<QString>& primary) {
        if (primary && m_app && m_app->isTerminal()) {
            // A terminal puts what the person selected on its primary selection as they select it. Its
            // accessibility answer counts the cells of its screen, which need not be the lines shown: once
            // lines have scrolled away, a terminal may answer with other lines' text.
            log(QStringLiteral("A terminal's selection is taken from its primary selection"));
            finish(primary);
        } else if (isWholeSelection(text, primary)) {
            log(QStringLiteral("Successfully got text via accessibility"));
            finish(text);
        } else if (primary) {
            log(QStringLiteral("The accessibility answer is not the whole selection: the primary selection's "
                               "text is taken"));
            finish(primary);
        } else {
            log(QStringLiteral(
                "The accessibility answer is not the whole selection, and no primary selection "
                "holds it"));
            otherwise();
        }
    });
}

void TextSelectionService::readOwnPrimary(std::function<void(const std::optional<QString>&)> then)
{
    // The primary selection holds what is selected in most X11 applications, without any keystroke; it counts
    // only when the active application owns it.
    m_ownPrimaryEmpty = false;
    const quint64 owner = Pasteboard::shared().selectionOwner();
    if (!m_app || owner == 0) {
        log(QStringLiteral("No program holds the primary selection"));
        then(std::nullopt);
        return;
    }
    if (!Workspace::shared().sameProgram(owner, m_app->window)) {
        log(QStringLiteral("The primary selection is held by another program than the active one: it is "
                           "not read"));
        then(std::nullopt);
        return;
    }
    // Another program serves it: read without holding up the main thread while it answers. A program may
    // take the clipboard when its primary selection is read (a word processor does): the person's clipboard
    // is kept aside first, and put back when the program took it meanwhile.
    Pasteboard::shared().requestContents(true, false, this, [this, then](const PasteboardContents& kept) {
        auto watch = std::make_shared<ReadWatch>();
        watch->kept = kept;
        watch->ownerBefore = Pasteboard::shared().clipboardOwner();
        watch->takesBefore = Pasteboard::shared().clipboardTakes();
        m_primaryWatch = watch;
        Pasteboard::shared().requestContents(
            false, true, this, [this, then, watch](const PasteboardContents& contents) {
                putBackIfTakenOnRead(watch);
                // The program may take it only once it has answered, and a busy one a while later.
                Scheduler::shared().after(kClipboardTakenOnReadSeconds / 4, this,
                                          [this, watch] { putBackIfTakenOnRead(watch); });
                Scheduler::shared().after(kClipboardTakenOnReadSeconds, this, [this, watch] {
                    putBackIfTakenOnRead(watch);
                    endWatch(watch);
                });
                // Some programs count the end of their C string as part of the text.
                QString text = contents.selectionText.value_or(QString());
                while (text.endsWith(QChar(0)))
                    text.chop(1);
                if (!text.isEmpty()) {
                    then(text);
                    return;
                }
                if (contents.selectionUnknown) {
                    log(QStringLiteral("The primary selection did not answer in time: what it holds is not "
                                       "known"));
                } else {
                    log(QStringLiteral("The primary selection answered with no text"));
                    m_ownPrimaryEmpty = true;
                }
                then(std::nullopt);
            });
    });
}

void TextSelectionService::putBackIfTakenOnRead(const std::shared_ptr<ReadWatch>& watch)
{
    if (watch->over || !m_app)
        return;
    const quint64 owner = Pasteboard::shared().clipboardOwner();
    const bool byTheProgram = owner != 0 && Workspace::shared().sameProgram(owner, m_app->window);
    const std::optional<quint64> takes = Pasteboard::shared().clipboardTakes();
    if (watch->takesBefore && takes) {
        // Counted claims: the program's own claim on the read is the first after it, even where it held the
        // clipboard already (the person copied there before).
        const quint64 since = *takes - *watch->takesBefore;
        if (since == 0)
            return;
        if (since > 1 || !byTheProgram) {
            log(QStringLiteral(
                "The clipboard was copied to since the selection was read: it is left as it is"));
            endWatch(watch);
            return;
        }
    } else if (owner == 0 || owner == watch->ownerBefore || !byTheProgram) {
        return;
    }
    if (watch->kept.clipboardUnknown || !watch->kept.leftOut.isEmpty()) {
        // Put back in part, a rich copy would lose what could not be read: the program's claim stays.
        log(QStringLiteral("The program took the clipboard as its selection was read, but what the clipboard "
                           "held could not be read whole in time: it is not put back"));
    } else {
        log(QStringLiteral(
            "The program took the clipboard as its selection was read: the clipboard is put back"));
        Pasteboard::shared().restore(watch->kept.clipboard);
    }
    endWatch(watch);
}

void TextSelectionService::endWatch(const std::shared_ptr<ReadWatch>& watch)
{
    if (watch->over)
        return;
    watch->over = true;
    const QList<std::function<void()>> waiting = std::exchange(watch->whenOver, {});
    for (const std::function<void()>& next : waiting)
        next();
}

void TextSelectionService::afterPrimaryWatch(std::function<void()> next)
{
    if (!m_primaryWatch || m_primaryWatch->over) {
        next();
        return;
    }
    log(QStringLiteral("The copy waits until the program can no longer take the clipboard for the read of "
                       "its selection"));
    m_primaryWatch->whenOver.append(std::move(next));
}

void TextSelectionService::getSelectedTextViaClipboard(
    bool primaryAllowed, std::function<void(const std::optional<QString>&)> then)
{
    log(QStringLiteral("Attempting to get selected text via clipboard"));

    // Many programs keep the primary selection after the selection is cleared, so it is not used when
    // accessibility has said the selection is empty.
    if (!primaryAllowed) {
        log(QStringLiteral("Accessibility reports no selection, the primary selection is not used"));
        copySelection(then);
        return;
    }
    readOwnPrimary([this, then](const std::optional<QString>& primary) {
        if (primary) {
            log(QStringLiteral("Found selected text in the primary selection"));
            then(primary);
            return;
        }
        copySelection(then);
    });
}

void TextSelectionService::copySelection(std::function<void(const std::optional<QString>&)> then)
{
    if (m_app && m_app->isTerminal()) {
        log(QStringLiteral("Terminal detected, not sending a copy keystroke"));
        then(std::nullopt);
        return;
    }
    afterPrimaryWatch([this, then] {
        if (!m_pastes) {
            copyThroughClipboard(then, {});
            return;
        }
        m_pastes->takeTurn(this, [this, then](std::function<void()> done) {
            // The turn ends when the last step holding it is over, or dropped with this service.
            copyThroughClipboard(then, std::shared_ptr<void>(nullptr, [done](void*) { done(); }));
        });
    });
}

void TextSelectionService::copyThroughClipboard(std::function<void(const std::optional<QString>&)> then,
                                                std::shared_ptr<void> turn)
{
    Pasteboard::shared().requestContents(
        true, false, this, [this, then, turn](const PasteboardContents& before) {
            // The copy replaces the person's clipboard: only made when all of it can be put back after.
            if (before.clipboardUnknown || !before.leftOut.isEmpty()) {
                log(QStringLiteral("The clipboard could not be read whole in time: no copy is made, so that "
                                   "it stays as it is"));
                then(std::nullopt);
                return;
            }
            const ClipboardSnapshot saved = before.clipboard;
            const std::optional<QString> savedText = saved.text();
            // Emptied first, so any text found after the copy is the copied selection.
            Pasteboard::shared().clear();
            // Claims of the clipboard from here on: the copy's own, then any of the person's.
            const std::optional<quint64> takesBefore = Pasteboard::shared().clipboardTakes();
            auto read = [this, saved, savedText, then, turn, takesBefore] {
                Pasteboard::shared().requestContents(
                    true, false, this,
                    [this, saved, savedText, then, turn, takesBefore](const PasteboardContents& after) {
                        const std::optional<QString> copied = after.clipboard.text();
                        log(QStringLiteral("Old clipboard: ") + shownContent(savedText) +
                            QStringLiteral(", New clipboard: ") + shownContent(copied));
                        if (!copied) {
                            log(QStringLiteral("No new clipboard content found"));
                            Pasteboard::shared().restore(saved);
                            then(std::nullopt);
                            return;
                        }
                        log(QStringLiteral("Found new clipboard content"));
                        Scheduler::shared().after(
                            kRestoreDelaySeconds, this, [this, saved, copied, turn, takesBefore] {
                                // Only while it still holds the copy: something the user copied since is
                                // theirs to keep. A program too slow to say what it holds still holds the
                                // copy unless it was claimed again since the copy's own claim.
                                Pasteboard::shared().requestContents(
                                    true, false, this,
                                    [this, saved, copied, turn, takesBefore](const PasteboardContents& now) {
                                        const std::optional<quint64> takes =
                                            Pasteboard::shared().clipboardTakes();
                                        const quint64 owner = Pasteboard::shared().clipboardOwner();
                                        const bool claimedSince =
                                            takesBefore && takes
                                                ? *takes - *takesBefore > 1
                                                : !m_app || owner == 0 ||
                                                      !Workspace::shared().sameProgram(owner, m_app->window);
                                        if (now.clipboard.text() == copied ||
                                            (now.clipboardUnknown && !claimedSince))
                                            Pasteboard::shared().restore(saved);
                                    });
                            });
                        then(copied);
                    });
            };
            Scheduler::shared().after(kCopyPauseSeconds, this, [this, read] {
                const bool posted = m_keys.send(KeyChord::copy(), this, [this, read](bool) {
                    Scheduler::shared().after(kCopyReadSeconds, this, read);
                });
                if (!posted)
                    read();
            });
        });
}
