/*
 * Runs the floating text-input panel: shows and hides it with fades, places and resizes it, and
 * turns what is typed into a new chat. A display state and a fade counter keep overlapping shows
 * and hides apart. The model choice is kept in members, mirrored to the stored defaults and pushed
 * to the composer by syncComposer(), which has to follow changes to the choice or the images. Slow
 * work such as model loads, chat creation and image decoding comes back through callbacks that
 * check whether the controller still exists or whether their result is still wanted.
 */
#include "hud/TextInputHUDController.h"

#include "chat/ChatCreationService.h"
#include "chat/ChatNotifications.h"
#include "chat/FolderManager.h"
#include "chat/LocalModelLoader.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/MultilineTextField.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "hud/SelectedTextOverlayController.h"
#include "hud/TextInputHUDLayout.h"
#include "hud/TextInputHUDView.h"
#include "hud/TextInputHUDWindow.h"
#include "hud/TimedAnimation.h"
#include "input/HotkeyNotifications.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "ui/Alerts.h"
#include "windows/X11WindowStates.h"
#include "workspace/Workspace.h"

#include <QBuffer>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cmath>

TALVO_LOGGING_CATEGORY(lcTextInputHUD, "TextInputHUDController")

namespace {

void log(const QString& line)
{
    Log::console(lcTextInputHUD(), line);
}

// A model-selection notification that carries this source is skipped by
// handleModelSelectionChanged().
const QString kSource = QStringLiteral("TextInputHUDController");
const QString kModelsChanged = QStringLiteral("llmModelsChanged");

} // namespace

// The switch has no default, so a compiler that checks enum switches can point at a state added
// later. The empty string is returned only for a value outside the enum.
QString TextInputHUDController::stateName(DisplayState state)
{
    switch (state) {
    case DisplayState::hidden:
        return QStringLiteral("hidden");
    case DisplayState::animatingShow:
        return QStringLiteral("animatingShow");
    case DisplayState::visible:
        return QStringLiteral("visible");
    case DisplayState::animatingHide:
        return QStringLiteral("animatingHide");
    }
    return {};
}

TextInputHUDController::TextInputHUDController(const ChatUiContext& context, Alerts& alerts, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_alerts(alerts)
{
    auto* animation = new TimedAnimation(this);
    // The fade is held as a callable, and fadeTo() goes through it without knowing the animation
    // behind it. The window is tested at each step because the animation belongs to the controller
    // and not to the window.
    m_fade = [this, animation](double from, double to, double seconds, std::function<void()> finished) {
        animation->start(
            from, to, seconds, TimedAnimation::easeInOut(),
            [this](double value) {
                if (m_window)
                    m_window->setWindowOpacity(value);
            },
            std::move(finished));
    };

    m_window = new TextInputHUDWindow;
    connect(m_window, &TextInputHUDWindow::pressed, this,
            [this] { m_context.scheduler.after(0, this, [this] { focusTextInput(); }); });

    // The choice of model, as the chat screens make it.
    readStoredChoice();
    // This starts before the composer exists. The outcome is handled in a queued call, so it
    // reaches syncComposer() only after the constructor has returned to the event loop.
    if (m_usingLocal && m_selectedModel)
        prepareModel(*m_selectedModel, true);
    connect(&m_context.defaults, &UserDefaults::changed, this, [this](const QString& key) {
        // Set around the panel's own writes to the defaults, so that a change announced during
        // such a write does not come back as a change made elsewhere.
        if (m_storingChoice)
            return;
        if (key != DefaultsKeys::preferLocalLLM.key && key != DefaultsKeys::defaultLocalLLMModel.key &&
            key != DefaultsKeys::localLLMEnabled.key)
            return;
        // Settings writes the keys one after another: take them up together, once.
        if (m_preferenceChangePending)
            return;
        // If three keys are written in a row, the first schedules the handler and the other two
        // find the flag set. The handler then reads all the keys together, and not a half-written
        // mix.
        m_preferenceChangePending = true;
        m_context.scheduler.after(0, this, [this] {
            m_preferenceChangePending = false;
            handleModelPreferenceChanged();
        });
    });

    m_resize = new TimedAnimation(this);
    m_composer = new ChatInputView(m_context, true);
    m_view = new TextInputHUDView(m_composer, m_window);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    syncComposer();

    connect(m_composer, &ChatInputView::textEdited, this,
            [this](const QString& text) { m_newMessage = text; });
    connect(m_composer, &ChatInputView::sendRequested, this, &TextInputHUDController::sendMessage);
    connect(m_composer, &ChatInputView::sendWithContextRequested, this,
            [this](const QString& text, const QList<QVariantMap>& notes) {
                // The notes are packed into the map form that sendMessageWithContext() takes,
                // which unpacks them again under the same "notes" key.
                QVariantList list;
                for (const QVariantMap& note : notes)
                    list.append(note);
                sendMessageWithContext(text, {{QStringLiteral("notes"), list}});
            });
    connect(m_composer, &ChatInputView::localModelSelected, this, &TextInputHUDController::selectModel);
    connect(m_composer, &ChatInputView::uploadRequested, this, &TextInputHUDController::attachImage);
    connect(m_composer, &ChatInputView::clearImagesRequested, this, [this] {
        m_attachedImages.clear();
        syncComposer();
    });
    connect(m_composer, &ChatInputView::containerHeightChanged, this,
            &TextInputHUDController::setCurrentHeight);

    // Placed before the moved signal is connected, so this first placement is not handled as a
    // move.
    m_window->setGeometry(frameForShow());
    connect(m_window, &TextInputHUDWindow::moved, this, &TextInputHUDController::handleWindowMoved);
    connect(m_window, &TextInputHUDWindow::dragEnded, this, &TextInputHUDController::handleWindowMoved);

    m_context.notifications.observe(HotkeyNotifications::transcriptionStarted(), this,
                                    [this](const Notification&) { handleTranscriptionStarted(); });
    m_context.notifications.observe(HotkeyNotifications::transcriptionStopped(), this,
                                    [this](const Notification&) { handleTranscriptionStopped(); });
    m_context.notifications.observe(kModelsChanged, this,
                                    [this](const Notification&) { handleModelListChanged(); });
    m_context.notifications.observe(
        ChatNotifications::modelSelectionChanged, this,
        [this](const Notification& n) { handleModelSelectionChanged(n.userInfo); });
}

// The overlay goes before the window: its destructor detaches it from the panel, and that step is
// skipped once the panel is gone.
TextInputHUDController::~TextInputHUDController()
{
    log(QStringLiteral("TextInputHUDController deinitialized"));
    cancelHideTimers();
    m_overlay.reset();
    delete m_window;
}

// The signal goes out only on a real change, and after m_state is set, so a slot that asks for the
// state sees the new one.
void TextInputHUDController::setState(DisplayState state)
{
    if (state == m_state)
        return;
    log(QStringLiteral("TextInputHUD: Display state changed: ") + stateName(m_state) + QStringLiteral(" → ") +
        stateName(state));
    m_state = state;
    Q_EMIT displayStateChanged(state);
}

bool TextInputHUDController::isWindowVisible() const
{
    return m_window && m_window->isVisible();
}

// Keeps the text to be sent and the field in step. The field is written only when it differs, so
// text that is already there is not set a second time.
void TextInputHUDController::setNewMessage(const QString& text)
{
    m_newMessage = text;
    if (m_composer && m_composer->text() != text)
        m_composer->setText(text);
}

// Each fade takes a new number and reports its end only while that number is the latest. If a hide
// is fade 6 and a show starts fade 7, the end of 6 is ignored and cannot hide the panel that 7 is
// bringing up.
void TextInputHUDController::fadeTo(double from, double to, std::function<void()> finished)
{
    const quint64 generation = ++m_fadeGeneration;
    m_fade(from, to, kFadeSeconds, [this, generation, finished = std::move(finished)] {
        // A later show or hide took over the panel: this fade's end means nothing any more.
        if (generation == m_fadeGeneration)
            finished();
    });
}

// Does the full show only from hidden or from a running hide. When the panel is already up or
// coming up, it is just presented again and given the focus. The sequence is: note the window that
// had the keyboard, set the state, place the panel while transparent, present it, then fade in.
// The overlay with the selected text waits for the end of the fade.
void TextInputHUDController::showAnimated()
{
    log(QStringLiteral("TextInputHUD: showAnimated called, current state: ") + stateName(m_state));
    if (!m_window) {
        log(QStringLiteral("TextInputHUD: No window to show"));
        return;
    }
    if (m_state == DisplayState::animatingShow || m_state == DisplayState::visible) {
        log(QStringLiteral("TextInputHUD: Already showing or animating to show - skipping"));
        m_window->present();
        m_context.scheduler.after(0.05, this, [this] { focusTextInput(); });
        return;
    }
    if (m_state == DisplayState::animatingHide) {
        log(QStringLiteral("TextInputHUD: Interrupting hide animation to show window"));
        // The interrupted fade-out must not take the panel away again in the middle of this fade-in.
        cancelHideTimers();
        m_window->setWindowOpacity(1.0);
    } else {
        // Remember where the keyboard was, to give it back when the panel hides.
        m_previousWindow = 0;
        if (const auto front = Workspace::shared().frontmostApplication();
            front && front->window != m_window->effectiveWinId())
            m_previousWindow = front->window;
    }
    // Each show that gets this far gives a model that failed at the start another try.
    retryStoredModel();
    setState(DisplayState::animatingShow);
    m_window->setGeometry(frameForShow());
    m_window->setWindowOpacity(0.0);
    m_window->present();
    m_window->takeKeyboard();
    fadeTo(0.0, 1.0, [this] {
        // The state is checked again, so it becomes visible only if the show is still what is
        // going on.
        if (m_state == DisplayState::animatingShow)
            setState(DisplayState::visible);
        if (!m_window)
            return;
        m_window->takeKeyboard();
        if (m_selectedText && !m_selectedText->isEmpty())
            attachSelectedTextOverlay();
        focusTextInput();
        // The focus is asked for again after 0.1 and 0.3 seconds. Once the panel is off the
        // screen, focusTextInput() returns without doing anything.
        m_context.scheduler.after(0.1, this, [this] { focusTextInput(); });
        m_context.scheduler.after(0.3, this, [this] { focusTextInput(); });
    });
}

// Drops the selected text first, whatever the state. From visible it then fades out, with two
// timers standing by in case the end of the fade is never reported. During a fade-in it does not
// cut in but calls itself again later with the same completion.
void TextInputHUDController::hideAnimated(std::function<void()> completion)
{
    // The completion goes through the scheduler on every path, so it does not run inside the
    // caller's own call to hideAnimated().
    auto complete = [this, completion] {
        if (completion)
            m_context.scheduler.after(0, this, completion);
    };
    if (!m_window) {
        log(QStringLiteral("TextInputHUD: No window to hide"));
        complete();
        return;
    }
    log(QStringLiteral("TextInputHUD: hideAnimated called, current state: ") + stateName(m_state));
    clearSelection();
    switch (m_state) {
    case DisplayState::animatingShow:
        log(QStringLiteral("TextInputHUD: Cannot hide while showing animation in progress"));
        m_hideRetry = m_context.scheduler.after(kHideRetrySeconds, this,
                                                [this, completion] { hideAnimated(completion); });
        return;
    case DisplayState::hidden:
        log(QStringLiteral("TextInputHUD: Already hidden, calling completion handler"));
        complete();
        return;
    case DisplayState::visible:
    case DisplayState::animatingHide:
        break;
    }
    setState(DisplayState::animatingHide);
    m_transcriptionMode = false;
    // A nearly transparent panel, at 0.05 for example, is taken down without a fade. The counter
    // is raised by hand because fadeTo() is not called here, and the end of an older fade must not
    // be acted on afterwards.
    if (m_window->windowOpacity() < 0.1) {
        log(QStringLiteral("TextInputHUD: Window already at low alpha, completing immediately"));
        ++m_fadeGeneration;
        m_window->setWindowOpacity(0.0);
        orderOut();
        setState(DisplayState::hidden);
        complete();
        return;
    }
    // The completion runs exactly once, from whichever comes first: the fade's end or a failsafe.
    auto done = std::make_shared<bool>(false);
    // The flag is shared through a pointer because the lambdas are copied into the timers and the
    // fade and outlive this call. All copies have to see the same value.
    auto finish = [done, complete] {
        if (*done)
            return;
        *done = true;
        complete();
    };
    // Does by force what the end of the fade would have done. If the fade still ends afterwards,
    // little is left for it: orderOut() finds no window to return to, the state is no longer
    // animatingHide, and the flag stops a second completion.
    auto failsafe = [this, done, finish](const QString& line) {
        if (*done)
            return;
        log(line);
        m_window->setWindowOpacity(0.0);
        orderOut();
        setState(DisplayState::hidden);
        finish();
    };
    m_failsafe = m_context.scheduler.after(kFailsafeSeconds, this, [failsafe] {
        failsafe(QStringLiteral("TextInputHUD: Animation failsafe triggered"));
    });
    m_finalFailsafe = m_context.scheduler.after(kFinalFailsafeSeconds, this, [failsafe] {
        failsafe(QStringLiteral("TextInputHUD: Extreme animation failsafe triggered!"));
    });
    // The ids are copied, so the end of this fade cancels the timers of its own hide. The members
    // may hold those of a later one by then.
    const Scheduler::TimerId first = m_failsafe;
    const Scheduler::TimerId last = m_finalFailsafe;
    fadeTo(m_window->windowOpacity(), 0.0, [this, first, last, finish] {
        m_context.scheduler.cancel(first);
        m_context.scheduler.cancel(last);
        log(QStringLiteral("TextInputHUD: Hide animation completed"));
        orderOut();
        // The state is left alone if it has already moved on, for instance to hidden through a
        // failsafe.
        if (m_state == DisplayState::animatingHide)
            setState(DisplayState::hidden);
        finish();
    });
}

// An id of 0 stands for no timer. Clearing the ids after cancelling makes a second call do
// nothing.
void TextInputHUDController::cancelHideTimers()
{
    for (Scheduler::TimerId id : {m_failsafe, m_finalFailsafe, m_hideRetry})
        if (id)
            m_context.scheduler.cancel(id);
    m_failsafe = m_finalFailsafe = m_hideRetry = 0;
}

// Whether the panel has the keyboard must be read before hide(), which takes the activation away.
// If the user has already moved to another window, the panel is not active and the remembered
// window is not brought forward over it. The memory is cleared either way, so it serves one
// showing of the panel.
void TextInputHUDController::orderOut()
{
    const bool hadKeyboard = m_window->isActiveWindow();
    m_window->hide();
    // Give the keyboard back to the window the user was typing in, so a later paste lands there.
    if (m_previousWindow && hadKeyboard)
        X11WindowStates::activateWindow(m_previousWindow);
    m_previousWindow = 0;
}

// The overlay starts its fade-out and is then released and deleted later. Its window finishes the
// fade without the controller, and m_overlay is empty at once, so a new overlay can be made while
// the old one is still fading.
void TextInputHUDController::clearSelection()
{
    m_selectedText.reset();
    if (m_overlay) {
        m_overlay->hide();
        m_overlay.release()->deleteLater();
    }
}

// Empty text is ignored and leaves an earlier selection in place. Text set before the panel is
// fully visible is only stored here, and the end of the fade-in in showAnimated() puts up the
// overlay.
void TextInputHUDController::setSelectedText(const QString& text)
{
    if (text.isEmpty())
        return;
    clearSelection();
    m_selectedText = text;
    // The selected text may be a password: only its length goes to the log.
    log(QStringLiteral("Set selected text: %1 characters").arg(text.size()));
    if (m_state == DisplayState::visible && m_window)
        attachSelectedTextOverlay();
}

void TextInputHUDController::attachSelectedTextOverlay()
{
    if (!m_selectedText || m_selectedText->isEmpty() || !m_window)
        return;
    if (m_overlay) {
        m_overlay->hide();
        m_overlay.release()->deleteLater();
    }
    // A new overlay does not know its panel yet, so show() only places it and the attachment
    // follows as a second step.
    m_overlay = std::make_unique<SelectedTextOverlayController>(*m_selectedText);
    m_overlay->show(m_window->frameGeometry());
    if (m_overlay->window())
        m_overlay->attachToHUDWindow(m_window);
}

void TextInputHUDController::focusTextInput()
{
    if (!m_window || !m_composer || !m_window->isVisible())
        return;
    log(QStringLiteral("TextInputHUD: Attempting to focus text input"));
    m_window->takeKeyboard();
    m_composer->field()->setFocus(Qt::OtherFocusReason);
}

// The same sum as in calculateFrame(), and the two must stay in step. Otherwise a panel placed by
// a show would have a different height from the one resizeWindow() aims at.
int TextInputHUDController::targetHeight() const
{
    return std::max(m_currentHeight, int(TextInputHUDLayout::height)) +
           (m_attachedImages.isEmpty() ? 0 : kImageExtraHeight) +
           (m_processingImage ? kLoadingExtraHeight : 0);
}

// Picks the screen under the pointer, or else the first in the list, and centres the panel there
// at a fixed distance from the bottom. A stored frame replaces this only when the pointer is on
// the screen of that name and the frame's centre still lies on it. A stored frame with its centre
// at x 1399 is dropped if that screen is now 1280 px wide.
QRect TextInputHUDController::calculateFrame(int currentHeight, bool hasImage, bool processingImage,
                                             const QPoint& pointer, const QList<ScreenInfo>& screens,
                                             const std::optional<StoredFrame>& stored)
{
    const int height = std::max(currentHeight, int(TextInputHUDLayout::height)) +
                       (hasImage ? kImageExtraHeight : 0) + (processingImage ? kLoadingExtraHeight : 0);
    const int width = int(TextInputHUDLayout::width);
    const ScreenInfo* under = nullptr;
    for (const ScreenInfo& screen : screens) {
        if (screen.geometry.contains(pointer)) {
            under = &screen;
            break;
        }
    }
    // With no screens at all the area is empty, and the frame is worked out around the origin.
    const QRect area = under ? under->geometry : (screens.isEmpty() ? QRect() : screens.first().geometry);
    // The height is subtracted as well, so the bottom edge lands on the same line however tall the
    // panel is.
    QRect frame(area.x() + (area.width() - width) / 2,
                area.y() + area.height() - kDistanceFromBottom - height, width, height);
    if (under && stored && stored->screen == under->name && area.contains(stored->frame.center()))
        frame = QRect(stored->frame.x(), stored->frame.y(), stored->frame.width(), height);
    return frame;
}

// Sideways, at least 40 px stay on the screen; up and down, the whole panel does if it fits. On a
// 1920 by 1080 screen at the origin, a 600 px wide panel may have x from -560 to 1880. One 200 px
// high at y 950 moves up to 880.
QRect TextInputHUDController::clampToScreen(const QRect& frame, const QRect& screen)
{
    constexpr int kVisible = 40;
    int x = frame.x();
    int y = frame.y();
    // Worked out as position plus size, because QRect::right() and bottom() lie one pixel short of
    // that.
    const int screenRight = screen.x() + screen.width();
    if (x > screenRight - kVisible)
        x = screenRight - kVisible;
    if (x + frame.width() < screen.x() + kVisible)
        x = screen.x() + kVisible - frame.width();
    const int screenBottom = screen.y() + screen.height();
    // A panel 1200 px high on a 1080 px screen first gets y -120 here, and the next check brings
    // it back to the screen's top.
    if (y + frame.height() > screenBottom)
        y = screenBottom - frame.height();
    // Its top on the screen wins when the panel is taller than the screen.
    if (y < screen.y())
        y = screen.y();
    return QRect(x, y, frame.width(), frame.height());
}

QRect TextInputHUDController::frameForShow() const
{
    QList<ScreenInfo> screens;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (QScreen* screen : all)
        screens.append({screen->name(), screen->geometry()});
    // The primary screen goes to the front, as calculateFrame() falls back on the first entry when
    // the pointer is on none of them. The index from the Qt list fits because both lists still
    // have the same order.
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary && !screens.isEmpty())
        screens.move(all.indexOf(primary), 0);
    return calculateFrame(m_currentHeight, !m_attachedImages.isEmpty(), m_processingImage, QCursor::pos(),
                          screens, restoreWindowFrame());
}

// The screen's name is stored along with the frame, as the frame is used again only on a screen of
// that name.
void TextInputHUDController::saveWindowFrame(const QRect& frame)
{
    const QScreen* screen = m_window ? m_window->screen() : nullptr;
    m_context.defaults.set(DefaultsKeys::textInputHUDWindowFrame,
                           QVariantMap{{QStringLiteral("x"), frame.x()},
                                       {QStringLiteral("y"), frame.y()},
                                       {QStringLiteral("width"), frame.width()},
                                       {QStringLiteral("height"), frame.height()},
                                       {QStringLiteral("screen"), screen ? screen->name() : QString()}});
}

// Gives a frame only if all five entries are present and of a usable type, so a missing or damaged
// entry leads to the default position.
std::optional<TextInputHUDController::StoredFrame> TextInputHUDController::restoreWindowFrame() const
{
    const QVariantMap map = m_context.defaults.get(DefaultsKeys::textInputHUDWindowFrame);
    int values[4] = {};
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const QVariant value = map.value(QLatin1String(keys[i]));
        bool ok = false;
        values[i] = value.toInt(&ok);
        // A missing key fails the conversion to int. A string such as "12" would pass it, so
        // strings are turned away by their type.
        if (!ok || value.typeId() == QMetaType::QString)
            return std::nullopt;
    }
    const QVariant screen = map.value(QStringLiteral("screen"));
    if (screen.typeId() != QMetaType::QString)
        return std::nullopt;
    return StoredFrame{QRect(values[0], values[1], values[2], values[3]), screen.toString()};
}

// Serves both the steps of a drag and its end. Nothing is done while the panel is hidden, so moves
// made then are not stored.
void TextInputHUDController::handleWindowMoved()
{
    if (!m_window || m_state == DisplayState::hidden)
        return;
    const QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect frame = m_window->geometry();
    const QRect clamped = clampToScreen(frame, screen->geometry());
    // If this move is signalled too, the next pass finds the frame already within bounds and does
    // not move it again.
    if (clamped != frame)
        m_window->setGeometry(clamped);
    // Stored once a drag ends, not at every step of the pointer.
    if (!m_window->isDragging())
        saveWindowFrame(clamped);
}

// The height is remembered even if no resize follows, because frameForShow() reads it for the next
// show.
void TextInputHUDController::setCurrentHeight(int height)
{
    if (height == m_currentHeight)
        return;
    m_currentHeight = height;
    resizeWindow();
}

void TextInputHUDController::resizeWindow()
{
    if (!m_window)
        return;
    const QRect frame = m_window->geometry();
    const int height = targetHeight();
    // Differences of up to 2 px are left as they are: 300 to 302 does nothing, 300 to 303 starts
    // an animation.
    if (std::abs(frame.height() - height) <= 2)
        return;
    // An animation already heading for this height is not started afresh, which would begin its
    // timing again with each repeated request.
    if (m_resize->isRunning() && std::abs(m_resize->target() - height) <= 2)
        return;
    log(QStringLiteral("TextInputHUD: Resizing window from %1 to %2 pixels").arg(frame.height()).arg(height));
    // The top edge stays where it is; the panel grows or shrinks at its bottom.
    QPointer<TextInputHUDWindow> window(m_window);
    m_resize->start(frame.height(), height, kResizeSeconds, TimedAnimation::easeInOut(),
                    [window](double value) {
                        if (!window)
                            return;
                        // The geometry is read anew at each step and only the height is replaced,
                        // so a panel dragged during the resize is not pulled back.
                        const QRect now = window->geometry();
                        window->setGeometry(now.x(), now.y(), now.width(), int(std::lround(value)));
                    });
}

// Copies the controller's state to the composer, in that direction only. Code that changes one of
// these four members calls this afterwards, or the composer would go on showing the old value.
void TextInputHUDController::syncComposer()
{
    if (!m_composer)
        return;
    m_composer->setUsingLocalLLM(m_usingLocal);
    m_composer->setSelectedModel(m_selectedModel);
    m_composer->setAttachedImages(m_attachedImages);
    m_composer->setProcessingImage(m_processingImage);
}

// Model choice

void TextInputHUDController::retryStoredModel()
{
    if (!m_modelToRetry || m_retrying)
        return;
    log(QStringLiteral("🔄 TextInputHUD: Trying the stored model again: ") + *m_modelToRetry);
    prepareModel(*m_modelToRetry, false, true);
}

// Loads a model and, if that works, warms it up. With fallBack, a failure moves the panel to the
// cloud and marks the model for another try. With retry, the load is such a later try: success
// brings the stored choice back, and failure is only logged.
void TextInputHUDController::prepareModel(const QString& model, bool fallBack, bool retry)
{
    // This comes before m_retrying is set, so without a loader the flag cannot stay set and block
    // later tries.
    if (!m_context.modelLoader)
        return;
    if (retry)
        m_retrying = true;
    log(QStringLiteral("🔄 TextInputHUD: Starting model preparation for: ") + model);
    QPointer<TextInputHUDController> guard(this);
    m_context.modelLoader->loadModel(
        model, [](const QString& status) { log(QStringLiteral("🔄 ModelLoader status: ") + status); },
        [](double progress) {
            log(QStringLiteral("🔄 Model loading progress: ") + QString::number(progress));
        },
        [guard, model, fallBack, retry](Result<bool> ready) {
            if (!ready) {
                log(QStringLiteral("❌ TextInputHUD: Error verifying model: ") + ready.error().message);
            } else if (!*ready) {
                log(QStringLiteral("❌ TextInputHUD: Selected model is not available: ") + model);
            } else {
                log(QStringLiteral("✅ TextInputHUD: Verified model is available: ") + model);
            }
            // Left empty when the loader answered but the model is not available, and
            // reportFailedLoad() picks its wording by that.
            const QString reason = ready ? QString() : ready.error().message;
            // The outcome is handled in a queued call on the application object's thread,
            // whichever thread the loader calls back on. The guard is tested there, right before
            // the members are used.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, model, fallBack, retry, ok = ready && *ready, reason] {
                    if (!guard)
                        return;
                    if (retry)
                        guard->m_retrying = false;
                    // The model turned away from loads now: the panel goes back to the stored choice, unless
                    // another choice was made meanwhile.
                    const bool back = retry && guard->m_modelToRetry == model;
                    if (ok) {
                        // Remembered so that handleModelPreferenceChanged() does not load the same
                        // model again.
                        guard->m_currentLoadedModel = model;
                        if (back) {
                            guard->m_modelToRetry.reset();
                            guard->readStoredChoice();
                            guard->syncComposer();
                        }
                        guard->warmUp(model);
                        return;
                    }
                    // m_modelToRetry stays as it is, so the next opening tries again without an
                    // alert each time.
                    if (retry) {
                        Log::warning(lcTextInputHUD(),
                                     QStringLiteral("The model %1 could still not be loaded").arg(model));
                        return;
                    }
                    // The model named in the choice cannot answer now (the model server may be down): the
                    // stored choice stays the person's, for the next start or the next change in Settings.
                    Log::warning(lcTextInputHUD(),
                                 QStringLiteral("The model %1 could not be loaded; the stored choice is kept")
                                     .arg(model));
                    // The panel leaves the model only if it is still the one chosen. A choice made
                    // during the load is not undone by the late failure of the earlier one.
                    const bool fellBack = fallBack && guard->m_usingLocal && guard->m_selectedModel == model;
                    if (fellBack) {
                        // Not stored, so the defaults keep the model's name and readStoredChoice()
                        // can bring it back after a successful retry.
                        guard->fallBackToCloud(false);
                        guard->m_modelToRetry = model;
                    }
                    guard->reportFailedLoad(model, reason, fellBack);
                },
                Qt::QueuedConnection);
        });
}

// An empty reason means that the model is not available, and any other is quoted. Its closing full
// stop is cut, as the sentence has its own: "Connection refused." would otherwise end in two.
void TextInputHUDController::reportFailedLoad(const QString& model, const QString& reason, bool fellBack)
{
    // The person chose this model; a load that fails is told, not only logged, and the choice stays.
    QString text = reason.isEmpty()
                       ? tr("The model \"%1\" is not available from the local model server.").arg(model)
                       : tr("The model \"%1\" could not be loaded: %2.")
                             .arg(model, reason.endsWith(u'.') ? reason.chopped(1) : reason);
    text += u' ' + tr("Your choice in Settings is kept.");
    if (fellBack)
        text += u' ' + tr("Ask Talvo tries the model again each time it opens.");
    m_alerts.warning(m_window, tr("Model Could Not Be Loaded"), text);
}

// Called after a successful load, so the loader has already been found present. The outcome is
// only logged, and a failed warm-up does not change the choice.
void TextInputHUDController::warmUp(const QString& model)
{
    // A short run now, so the first prompt does not wait for the server to read the model.
    m_context.modelLoader->preloadModel(
        model,
        [](double progress) {
            log(QStringLiteral("🔄 Model preload progress: ") + QString::number(progress));
        },
        [](Result<bool> warm) {
            if (warm)
                log(QStringLiteral("✅ TextInputHUD: Model preload completed: ") +
                    (*warm ? QStringLiteral("true") : QStringLiteral("false")));
            else
                log(QStringLiteral("❌ TextInputHUD: Model preload failed: ") + warm.error().message);
        });
}

// Local use needs both the preference and the general switch. It can be on with no model named,
// and send() then leaves the model name unset, which it logs as the cloud.
void TextInputHUDController::readStoredChoice()
{
    const UserDefaults& defaults = m_context.defaults;
    m_usingLocal = defaults.get(DefaultsKeys::preferLocalLLM) && defaults.get(DefaultsKeys::localLLMEnabled);
    const QString stored = defaults.get(DefaultsKeys::defaultLocalLLMModel);
    m_selectedModel = stored.isEmpty() ? std::nullopt : std::optional<QString>(stored);
}

// With no model chosen, the stored name is erased only when the cloud is in use. Local use without
// a model leaves the stored name as it was.
void TextInputHUDController::storeChoice()
{
    // The panel's own writes are its choice already: they are not taken up again as a change.
    m_storingChoice = true;
    m_context.defaults.set(DefaultsKeys::preferLocalLLM, m_usingLocal);
    if (m_selectedModel)
        m_context.defaults.set(DefaultsKeys::defaultLocalLLMModel, *m_selectedModel);
    else if (!m_usingLocal)
        m_context.defaults.reset(DefaultsKeys::defaultLocalLLMModel);
    m_storingChoice = false;
}

// A change in Settings replaces a pending retry. Failure of this load does not fall back to the
// cloud: the new choice stays selected and the alert tells the user.
void TextInputHUDController::handleModelPreferenceChanged()
{
    log(QStringLiteral("Model preference changed"));
    m_modelToRetry.reset();
    readStoredChoice();
    syncComposer();
    if (!m_usingLocal || !m_selectedModel)
        return;
    if (m_currentLoadedModel == m_selectedModel) {
        log(QStringLiteral("Model %1 is already current, skipping load").arg(*m_selectedModel));
        return;
    }
    prepareModel(*m_selectedModel, false);
}

// With store, the stored model name is erased too. Without it the move lasts only for this
// controller's own state.
void TextInputHUDController::fallBackToCloud(bool store)
{
    m_usingLocal = false;
    m_selectedModel.reset();
    if (store)
        storeChoice();
    syncComposer();
}

// No value means the cloud. Only the preference is written then, and the stored model name stays.
// The model is not loaded here.
void TextInputHUDController::selectModel(const std::optional<QString>& model)
{
    m_modelToRetry.reset();
    m_usingLocal = model.has_value();
    m_selectedModel = model;
    if (model) {
        m_storingChoice = true;
        m_context.defaults.set(DefaultsKeys::preferLocalLLM, true);
        m_context.defaults.set(DefaultsKeys::defaultLocalLLMModel, *model);
        m_storingChoice = false;
    } else {
        m_storingChoice = true;
        m_context.defaults.set(DefaultsKeys::preferLocalLLM, false);
        m_storingChoice = false;
    }
    syncComposer();
}

// Takes over a choice announced by another part of the program. Notifications with the panel's own
// source, or with a chat's id, are passed over. If no model name comes along, the panel has none
// selected, but the stored name is kept.
void TextInputHUDController::handleModelSelectionChanged(const QVariantMap& userInfo)
{
    if (userInfo.value(QStringLiteral("source")).toString() == kSource)
        return;
    // A model picked in one chat is that chat's; the panel follows the choice for new chats.
    if (userInfo.contains(QStringLiteral("chatId")))
        return;
    m_modelToRetry.reset();
    const bool local = ChatNotifications::strictBool(userInfo, QStringLiteral("isUsingLocalLLM"));
    bool present = false;
    const QString name = ChatNotifications::strictString(userInfo, QStringLiteral("selectedModel"), &present);
    m_usingLocal = local;
    m_selectedModel = present ? std::optional<QString>(name) : std::nullopt;
    m_storingChoice = true;
    m_context.defaults.set(DefaultsKeys::preferLocalLLM, local);
    if (present)
        m_context.defaults.set(DefaultsKeys::defaultLocalLLMModel, name);
    m_storingChoice = false;
    syncComposer();
}

// A model missing from the list is given up for good, so the stored choice is erased as well.
// After a failed load it is kept. While a failed model waits for a retry, m_selectedModel is empty
// and this does nothing.
void TextInputHUDController::handleModelListChanged()
{
    if (!m_selectedModel || !m_context.models ||
        m_context.models->downloadedModels().contains(*m_selectedModel))
        return;
    fallBackToCloud(true);
    m_alerts.warning(m_window, tr("Model No Longer Available"),
                     tr("The previously selected model is no longer available. Switching to cloud AI."));
}

// Sending

void TextInputHUDController::sendMessage()
{
    if (m_newMessage.isEmpty())
        return;
    send(m_newMessage, QStringLiteral("Sending message from TextInputHUD - creating new chat"));
}

// Sends the text passed in and not m_newMessage. A context without "notes" gives an empty list.
void TextInputHUDController::sendMessageWithContext(const QString& message, const QVariantMap& context)
{
    if (message.isEmpty())
        return;
    QList<QVariantMap> notes;
    for (const QVariant& note : context.value(QStringLiteral("notes")).toList())
        notes.append(note.toMap());
    log(QStringLiteral("Context: %1 notes").arg(notes.size()));
    send(message, QStringLiteral("Sending message with context from TextInputHUD - creating new chat"),
         notes);
}

// Both ways of sending meet here. The request is filled from the current state, the composer is
// locked, and the callback unlocks it on success and on failure. Only success clears the text and
// images and hides the panel.
void TextInputHUDController::send(const QString& prompt, const QString& logLine,
                                  const QList<QVariantMap>& notes)
{
    // A second Return while the first chat is being created would create a second chat.
    if (m_sending) {
        log(QStringLiteral("TextInputHUD: A chat is already being created - ignoring send"));
        return;
    }
    log(logLine);
    ChatCreationRequest request;
    request.name = QStringLiteral("New Chat");
    if (m_usingLocal && m_selectedModel)
        request.modelName = m_selectedModel;
    request.selectedText = m_selectedText;
    request.prompt = prompt;
    request.popOut = true;
    request.notes = notes;
    // Only the first image goes along, encoded as PNG in memory. If the encoding fails, the
    // request is sent without an image.
    if (!m_attachedImages.isEmpty()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (m_attachedImages.first().save(&buffer, "PNG") && !png.isEmpty())
            request.imageData = png;
    }
    log(QStringLiteral("Using model: ") + request.modelName.value_or(QStringLiteral("Cloud AI")));
    // Prompts and selected text are the user's own: only their lengths are logged.
    if (m_selectedText && !m_selectedText->isEmpty())
        log(QStringLiteral("Creating chat with both prompt (%1 characters) and selected text (%2 characters)")
                .arg(prompt.size())
                .arg(m_selectedText->size()));
    else
        log(QStringLiteral("Creating chat with prompt only (%1 characters)").arg(prompt.size()));

    m_sending = true;
    if (m_composer)
        m_composer->setEnabled(false);
    QPointer<TextInputHUDController> guard(this);
    const auto finished = [guard, prompt](Result<ChatPtr> created) {
        if (!guard)
            return;
        // Released before the outcome is looked at, so a failed attempt does not block the next
        // one.
        guard->m_sending = false;
        if (guard->m_composer)
            guard->m_composer->setEnabled(true);
        if (!created) {
            const QString description = created.error().message;
            Log::warning(lcTextInputHUD(), QStringLiteral("Failed to create chat: ") + description);
            // The prompt stays, so the user can send it again. The composer empties its field after a send,
            // on the next turn: the prompt is put back on the turn after that.
            auto restore = [guard, prompt, description] {
                if (!guard)
                    return;
                guard->setNewMessage(prompt);
                guard->m_alerts.warning(guard->m_window, tr("Failed to Create Chat"),
                                        tr("There was an error creating a new chat: ") + description);
                guard->focusTextInput();
            };
            guard->m_context.scheduler.after(
                0, guard, [guard, restore] { guard->m_context.scheduler.after(0, guard, restore); });
            return;
        }
        log(QStringLiteral("Created new chat: ") + (*created)->id());
        // The panel is emptied and brought back to its size before it hides, so the next show
        // starts without the text and images just sent.
        guard->setNewMessage(QString());
        guard->m_attachedImages.clear();
        guard->syncComposer();
        guard->resizeWindow();
        guard->clearSelection();
        guard->hideAnimated();
        // The panel leaves on its own here, not at the hotkeys' request: tell them, or they would still
        // believe it shown and spend the next key press on dismissing it.
        guard->m_context.notifications.post(HotkeyNotifications::textInputHUDDidHide());
    };
    // A missing service takes the same path as a failed request, which unlocks the composer and
    // puts the prompt back.
    if (!m_context.chatCreation) {
        finished(std::unexpected(ChatCreationService::serviceNotConfigured()));
        return;
    }
    m_context.chatCreation->createChat(request, finished);
}

// Images

void TextInputHUDController::attachImage()
{
    auto* dialog = new QFileDialog(m_window, tr("Select an Image to Upload"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, tr("Select Image"));
    dialog->setNameFilter(tr("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"));
    QPointer<TextInputHUDController> guard(this);
    connect(dialog, &QFileDialog::fileSelected, this, [guard](const QString& path) {
        if (guard)
            guard->attachImageFromFile(path);
    });
    // Not modal: the panel stays usable, and the dialog goes its own way if the panel hides meanwhile.
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
}

// The processing flag is raised before the read starts, so the composer and the panel's height
// show the wait. The result replaces the attached image, and a file that cannot be read leaves the
// earlier one in place.
void TextInputHUDController::attachImageFromFile(const QString& path)
{
    m_processingImage = true;
    syncComposer();
    resizeWindow();
    // The file chosen last wins, also when an earlier one is still being read.
    const quint64 generation = ++m_imageGeneration;
    // Decoding a large photo takes a while: it happens on a worker, and only the result comes back here.
    QtConcurrent::run([path] {
        QImageReader reader(path);
        // Applies the orientation recorded in the file, so a photo taken sideways appears upright.
        reader.setAutoTransform(true);
        return reader.read();
    }).then(this, [this, generation](const QImage& image) {
        // If file A is number 4 and file B number 5, A's late result ends here. The processing
        // flag stays up, because B is still being read.
        if (generation != m_imageGeneration)
            return;
        if (image.isNull())
            log(QStringLiteral("TextInputHUD: The chosen file is not a readable image"));
        else
            m_attachedImages = {image};
        m_processingImage = false;
        syncComposer();
        resizeWindow();
    });
}

// Push-to-talk

void TextInputHUDController::handleTranscriptionStarted()
{
    m_transcriptionMode = true;
    m_context.scheduler.after(0, this, [this] {
        log(QStringLiteral("Entering transcription mode - push-to-talk active"));
        hideAnimated();
    });
}

// The panel is not brought back when the transcription ends; that takes a new call to
// showAnimated().
void TextInputHUDController::handleTranscriptionStopped()
{
    m_transcriptionMode = false;
    m_context.scheduler.after(
        0, this, [] { log(QStringLiteral("Exiting transcription mode - HUD is already hidden")); });
}
