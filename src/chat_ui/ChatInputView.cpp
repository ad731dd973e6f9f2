#include "chat_ui/ChatInputView.h"

#include "chat/LocalModelLoader.h"
#include "chat_ui/ModelPicker.h"
#include "chat_ui/MultilineTextField.h"
#include "chat_ui/NoteMentionPicker.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "main_window/ModernLoader.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"
#include "ui/ElidedLabel.h"
#include "ui/Icons.h"
#include "ui/PlainText.h"
#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

TALVO_LOGGING_CATEGORY(lcChatInput, "ChatInputView")

namespace {

QToolButton* toolbarButton(const QString& symbol, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Icons::symbol(symbol, Theme::withAlpha(Theme::primaryText(parent->palette()), 0.6)));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(28, 28);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void log(const QString& line)
{
    Log::console(lcChatInput(), line);
}

} // namespace

ChatInputView::ChatInputView(const ChatUiContext& context, bool isHybridChat, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_hybrid(isHybridChat)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_chips = new QWidget(this);
    m_chipsLayout = new QHBoxLayout(m_chips);
    m_chipsLayout->setContentsMargins(8, 8, 8, 0);
    m_chipsLayout->setSpacing(8);
    m_chips->hide();
    layout->addWidget(m_chips);

    m_imageRows = new QWidget(this);
    m_imageLayout = new QVBoxLayout(m_imageRows);
    m_imageLayout->setContentsMargins(10, 8, 10, 0);
    m_imageRows->hide();
    layout->addWidget(m_imageRows);

    m_processing = new QWidget(this);
    auto* processingLayout = new QHBoxLayout(m_processing);
    processingLayout->setContentsMargins(0, 8, 0, 8);
    processingLayout->setSpacing(6);
    processingLayout->addStretch(1);
    auto* spinner = new ModernLoader(m_processing);
    spinner->setFixedSize(16, 16);
    processingLayout->addWidget(spinner);
    auto* processingText = new QLabel(tr("Processing image..."), m_processing);
    processingText->setForegroundRole(QPalette::PlaceholderText);
    processingLayout->addWidget(processingText);
    processingLayout->addStretch(1);
    m_processing->hide();
    layout->addWidget(m_processing);

    m_container = new QWidget(this);
    auto* containerLayout = new QVBoxLayout(m_container);
    containerLayout->setContentsMargins(10, 6, 10, 6);
    containerLayout->setSpacing(8);
    m_field = new MultilineTextField(m_container);
    m_field->setHeights(kInitialHeight, kMaxHeight);
    m_field->setAccessibleName(tr("Message"));
    containerLayout->addWidget(m_field);

    auto* toolbar = new QHBoxLayout;
    m_toolbar = toolbar;
    toolbar->setSpacing(10);
    m_attach = toolbarButton(QStringLiteral("plus"), tr("Attach image"), m_container);
    connect(m_attach, &QToolButton::clicked, this, &ChatInputView::uploadRequested);
    toolbar->addWidget(m_attach);
    m_mention = toolbarButton(QStringLiteral("at"), tr("Add notes as context"), m_container);
    connect(m_mention, &QToolButton::clicked, this, &ChatInputView::toggleMentionSelector);
    toolbar->addWidget(m_mention);
    m_model = new QToolButton(m_container);
    m_model->setAutoRaise(true);
    m_model->setFixedHeight(28);
    m_model->setCursor(Qt::PointingHandCursor);
    connect(m_model, &QToolButton::clicked, this, &ChatInputView::toggleModelSelector);
    toolbar->addWidget(m_model);
    toolbar->addStretch(1);
    // The wait is said in the toolbar's free room, beside the button it holds back: the composer keeps its
    // height, and nothing moves as the wait comes and goes.
    m_checking = new QWidget(m_container);
    m_checking->setObjectName(QStringLiteral("sendingIndicator"));
    auto* checkingLayout = new QHBoxLayout(m_checking);
    checkingLayout->setContentsMargins(0, 0, 0, 0);
    checkingLayout->setSpacing(6);
    auto* checkingSpinner = new ModernLoader(m_checking);
    checkingSpinner->setFixedSize(16, 16);
    checkingLayout->addWidget(checkingSpinner);
    // Shortened, never widening the toolbar, in a narrow panel beside a note.
    m_checkingText = new ElidedLabel(QString(), m_checking);
    m_checkingText->setForegroundRole(QPalette::PlaceholderText);
    QFont small = m_checkingText->font();
    small.setPixelSize(12);
    m_checkingText->setFont(small);
    checkingLayout->addWidget(m_checkingText);
    m_checking->hide();
    toolbar->addWidget(m_checking);
    m_send = new QToolButton(m_container);
    m_send->setAutoRaise(true);
    m_send->setFixedSize(28, 28);
    m_send->setAccessibleName(tr("Send"));
    m_send->setToolTip(tr("Send"));
    connect(m_send, &QToolButton::clicked, this, &ChatInputView::sendCurrentMessage);
    toolbar->addWidget(m_send);
    containerLayout->addLayout(toolbar);
    layout->addWidget(m_container);

    connect(m_field, &MultilineTextField::committed, this, &ChatInputView::sendCurrentMessage);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        refreshSendButton();
        Q_EMIT textEdited(text());
    });
    connect(m_field, &MultilineTextField::fieldHeightChanged, this, &ChatInputView::updateContainerHeight);
    // The empty field is already one line high.
    updateContainerHeight(m_field->fieldHeight());
    setUsingLocalLLM(true);
    refreshSendButton();
}

ModelPicker* ChatInputView::modelPicker() const
{
    return m_modelPicker;
}

NoteMentionPicker* ChatInputView::mentionPicker() const
{
    return m_mentionPicker;
}

QString ChatInputView::text() const
{
    return m_field->toPlainText();
}

void ChatInputView::setText(const QString& text)
{
    if (text == m_field->toPlainText())
        return;
    m_field->setPlainText(text);
    m_field->moveCursor(QTextCursor::End);
}

void ChatInputView::setUsingLocalLLM(bool local)
{
    m_usingLocal = local;
    refreshPlaceholder();
}

void ChatInputView::setSelectedModel(const std::optional<QString>& model)
{
    m_selectedModel = model;
    refreshPlaceholder();
}

QString ChatInputView::shortModelName() const
{
    return m_selectedModel ? m_selectedModel->section(u':', 0, 0) : QString();
}

QString ChatInputView::placeholderText() const
{
    if (!m_usingLocal)
        return tr("Message cloud AI...");
    return tr("Message %1...").arg(m_selectedModel ? shortModelName() : tr("local model"));
}

void ChatInputView::refreshPlaceholder()
{
    m_field->setPlaceholderText(placeholderText());
    // The field repaints its prompt only when the prompt shows or hides: a new prompt in place of a shown one
    // would wait for the next unrelated repaint.
    m_field->viewport()->update();
    QString label;
    QColor colour;
    if (m_usingLocal && m_selectedModel && m_modelMissing) {
        label = shortModelName();
        colour = Theme::named(Theme::Named::Red, palette());
    } else if (m_usingLocal && m_selectedModel) {
        label = shortModelName();
        colour = Theme::named(Theme::Named::Green, palette());
    } else if (m_hybrid && !m_usingLocal) {
        label = tr("Cloud");
        colour = Theme::named(Theme::Named::Blue, palette());
    } else {
        label = tr("Model");
        colour = Theme::withAlpha(Theme::primaryText(palette()), 0.6);
    }
    m_model->setText(label);
    m_model->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; font-size: 12px; }").arg(colour.name(QColor::HexArgb)));
    const bool missing = m_usingLocal && m_selectedModel && m_modelMissing;
    const QString tip = missing ? tr("Not installed: %1").arg(*m_selectedModel)
                        : m_usingLocal
                            ? tr("Using local LLM: %1").arg(m_selectedModel.value_or(tr("Unknown")))
                            : tr("Using cloud AI");
    m_model->setToolTip(PlainText::toolTip(tip));
    m_model->setAccessibleName(missing ? tr("Model: %1, not installed").arg(label)
                                       : tr("Model: %1").arg(label));
    m_model->setAccessibleDescription(tip);
    if (m_checking)
        fitWaitLine();
}

bool ChatInputView::messageIsEmpty() const
{
    return text().trimmed().isEmpty();
}

void ChatInputView::refreshSendButton()
{
    const bool empty = messageIsEmpty() || m_sending || m_modelMissing;
    m_send->setEnabled(!empty);
    m_send->setAccessibleDescription(m_checking->isVisibleTo(this) ? m_checkingText->fullText() : QString());
    const QColor primary = Theme::primaryText(palette());
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap(QSize(26, 26) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(empty ? Theme::withAlpha(primary, 0.3) : primary);
    painter.drawEllipse(QRectF(0, 0, 26, 26));
    const QColor arrow = empty ? Theme::withAlpha(primary, 0.6) : Theme::windowBackground(palette());
    painter.drawPixmap(QRect(6, 6, 14, 14),
                       Icons::pixmap(QStringLiteral("arrow.up"), QSize(14, 14), arrow, ratio));
    painter.end();
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    m_send->setIcon(icon);
    m_send->setIconSize(QSize(26, 26));
}

void ChatInputView::setAttachedImages(const QList<QImage>& images)
{
    m_images = images;
    while (QLayoutItem* item = m_imageLayout->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* inner = row->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    for (const QImage& image : images) {
        auto* row = new QHBoxLayout;
        auto* thumb = new QLabel(m_imageRows);
        thumb->setPixmap(QPixmap::fromImage(image.scaledToHeight(80, Qt::SmoothTransformation)));
        thumb->setAccessibleName(tr("Attached image"));
        row->addWidget(thumb);
        row->addStretch(1);
        auto* remove = new QToolButton(m_imageRows);
        remove->setAutoRaise(true);
        remove->setIcon(
            Icons::symbol(QStringLiteral("xmark.circle.fill"), Theme::named(Theme::Named::Red, palette())));
        remove->setIconSize(QSize(18, 18));
        remove->setAccessibleName(tr("Remove images"));
        connect(remove, &QToolButton::clicked, this, &ChatInputView::clearImagesRequested);
        row->addWidget(remove);
        m_imageLayout->addLayout(row);
    }
    m_imageRows->setVisible(!images.isEmpty());
    Q_EMIT tabStopsChanged();
}

void ChatInputView::setProcessingImage(bool processing)
{
    m_processing->setVisible(processing);
}

void ChatInputView::toggleNote(const NoteContextItem& note)
{
    for (qsizetype i = 0; i < m_selectedNotes.size(); ++i) {
        if (m_selectedNotes.at(i).id == note.id) {
            m_selectedNotes.removeAt(i);
            refreshChips();
            return;
        }
    }
    m_selectedNotes.append(note);
    refreshChips();
}

void ChatInputView::removeNote(const QString& noteId)
{
    for (qsizetype i = 0; i < m_selectedNotes.size(); ++i) {
        if (m_selectedNotes.at(i).id == noteId) {
            m_selectedNotes.removeAt(i);
            break;
        }
    }
    refreshChips();
}

void ChatInputView::refreshChips()
{
    while (QLayoutItem* item = m_chipsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor blue = Theme::named(Theme::Named::Blue, palette());
    for (const NoteContextItem& note : std::as_const(m_selectedNotes)) {
        auto* chip = new QWidget(m_chips);
        chip->setObjectName(QStringLiteral("noteChip"));
        chip->setAttribute(Qt::WA_StyledBackground);
        chip->setStyleSheet(QStringLiteral("#noteChip { background-color: %1; border-radius: 6px; }")
                                .arg(Theme::withAlpha(blue, 0.1).name(QColor::HexArgb)));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(4);
        auto* icon = new QLabel(chip);
        icon->setPixmap(
            Icons::pixmap(note.isMeeting ? QStringLiteral("person.2") : QStringLiteral("note.text"),
                          QSize(10, 10), blue, devicePixelRatioF()));
        row->addWidget(icon);
        // A long title is shortened to the room the chip has, not cut off at the panel's edge.
        row->addWidget(new ElidedLabel(note.title, chip), 1);
        auto* remove = new QToolButton(chip);
        remove->setAutoRaise(true);
        remove->setIcon(Icons::symbol(QStringLiteral("xmark.circle.fill"), Theme::secondaryText(palette())));
        remove->setIconSize(QSize(10, 10));
        remove->setAccessibleName(tr("Remove %1").arg(note.title));
        const QString id = note.id;
        connect(remove, &QToolButton::clicked, this, [this, id] { removeNote(id); });
        row->addWidget(remove);
        m_chipsLayout->addWidget(chip);
    }
    m_chipsLayout->addStretch(1);
    m_chips->setVisible(!m_selectedNotes.isEmpty());
    Q_EMIT tabStopsChanged();
    // The open list keeps its rows and the place the person scrolled to; only its marks follow.
    if (m_mentionPicker)
        m_mentionPicker->setSelectedNotes(m_selectedNotes);
}

void ChatInputView::setSending(bool sending)
{
    if (m_sending == sending)
        return;
    // The words stay where they were typed, and the person may go on typing after them: only the send waits.
    m_sending = sending;
    refreshSendButton();
}

void ChatInputView::setWait(Wait wait)
{
    if (m_wait == wait)
        return;
    const bool waitedBefore = m_wait != Wait::None;
    m_wait = wait;
    m_checkingText->setFullText(wait == Wait::Photo ? tr("Preparing the photo...")
                                                    : tr("Checking the model..."));
    if (wait == Wait::None) {
        if (m_waitShownTimer)
            m_context.scheduler.cancel(m_waitShownTimer);
        m_waitShownTimer = 0;
        m_checking->hide();
    } else if (!waitedBefore) {
        // Shown only when it takes more than a moment: most checks answer at once.
        m_waitShownTimer = m_context.scheduler.after(0.3, this, [this] {
            m_waitShownTimer = 0;
            m_checking->setVisible(m_wait != Wait::None);
            fitWaitLine();
            refreshSendButton();
        });
    }
    fitWaitLine();
    refreshSendButton();
}

void ChatInputView::fitWaitLine()
{
    if (m_checking->isHidden()) {
        if (m_modelSteppedAside) {
            m_modelSteppedAside = false;
            m_model->show();
        }
        return;
    }
    // A button its owner hid leaves room already, and stays as its owner wants it.
    if (m_model->isHidden() && !m_modelSteppedAside)
        return;
    int needed = m_toolbar->sizeHint().width();
    if (m_modelSteppedAside)
        needed += m_model->sizeHint().width() + m_toolbar->spacing();
    const bool aside = needed > m_container->layout()->contentsRect().width();
    if (aside == m_modelSteppedAside)
        return;
    m_modelSteppedAside = aside;
    m_model->setHidden(aside);
}

void ChatInputView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The container is laid out with this widget: its toolbar's room is known once that is done.
    m_container->layout()->activate();
    fitWaitLine();
}

void ChatInputView::setWaitingWords(int length)
{
    m_field->setLockedLength(length);
}

void ChatInputView::setModelMissing(bool missing)
{
    if (m_modelMissing == missing)
        return;
    m_modelMissing = missing;
    refreshPlaceholder();
    refreshSendButton();
}

void ChatInputView::sendCurrentMessage()
{
    if (m_sending)
        return;
    const QString typed = text();
    QList<QVariantMap> contexts;
    for (const NoteContextItem& note : std::as_const(m_selectedNotes))
        contexts.append(note.contextDictionary());
    // Only this composer is emptied, and before the send is announced: whoever takes the message may give it
    // back at once (a send refused while the chat is busy), and what it gives back stays in the field. The
    // owner still holds the text when it hears of the send; other composers keep their drafts.
    if (!m_ownerEmptiesBox) {
        const QSignalBlocker blocker(m_field);
        m_field->reset();
    }
    refreshSendButton();
    updateContainerHeight(m_field->fieldHeight());
    if (contexts.isEmpty())
        Q_EMIT sendRequested();
    else
        Q_EMIT sendWithContextRequested(typed, contexts);
    // Whatever the field holds now (empty, or the text given back) is the draft.
    Q_EMIT textEdited(text());
    refreshSendButton();
}

void ChatInputView::updateContainerHeight(int fieldHeight)
{
    const int height = std::clamp(fieldHeight + 18, kInitialHeight + 18, kMaxHeight + 18);
    if (height == m_containerHeight)
        return;
    m_containerHeight = height;
    Q_EMIT containerHeightChanged(height);
}

void ChatInputView::toggleModelSelector()
{
    if (m_modelPicker && m_modelPicker->isVisible()) {
        m_modelPicker->close();
        return;
    }
    if (!m_context.defaults.get(DefaultsKeys::localLLMEnabled) && !m_hybrid) {
        // Window-modal and asynchronous: no nested event loop.
        auto* box = new QMessageBox(QMessageBox::Information, tr("Local LLM Not Enabled"),
                                    tr("Local LLM Not Enabled"), QMessageBox::Ok, this);
        box->setInformativeText(tr("Please enable Local LLM in Settings to use this feature."));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    if (!m_modelPicker) {
        m_modelPicker = new ModelPicker(m_hybrid, this);
        connect(m_modelPicker, &ModelPicker::modelChosen, this, &ChatInputView::selectLocalModel);
        // The chat views answer it by opening the language-model settings.
        connect(m_modelPicker, &ModelPicker::settingsRequested, this,
                [this] { m_context.notifications.post(QStringLiteral("openLLMSettings")); });
    }
    m_modelPicker->setModels(m_context.models ? m_context.models->downloadedModels() : QStringList(),
                             m_usingLocal, m_selectedModel);
    m_modelPicker->adjustSize();
    // Its own rectangle, not a frame's position: a platform that puts a frame around windows would move it
    // past the edge it was kept inside.
    m_modelPicker->setGeometry(QRect(popupPlace(m_model, m_modelPicker->size()), m_modelPicker->size()));
    m_modelPicker->show();
}

QPoint ChatInputView::popupPlace(const QWidget* anchor, const QSize& size) const
{
    // Above its anchor; below it where the screen has no room above; and never past the screen's edges,
    // where the person could not reach it.
    const QPoint above = anchor->mapToGlobal(QPoint(0, -size.height()));
    const QScreen* screen = anchor->screen();
    if (!screen)
        return above;
    const QRect area = screen->availableGeometry();
    QPoint place = above;
    if (place.y() < area.top())
        place.setY(anchor->mapToGlobal(QPoint(0, anchor->height())).y());
    place.setY(std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    return place;
}

void ChatInputView::selectLocalModel(const QString& name)
{
    log(QStringLiteral("🔍 DEBUG: Model selection button tapped for model: ") + name);
    setSelectedModel(name);
    setUsingLocalLLM(true);
    log(QStringLiteral("🔄 ChatInputView: Selected local model: ") + name);
    // One load per pick: where the creator loads the model as it switches, a second load here would only
    // cancel the first.
    if (m_context.modelLoader && !m_loadLeftToCreator)
        m_context.modelLoader->selectModel(
            name, [](const QString&) {}, [](double) {});
    log(QStringLiteral("🔍 DEBUG: About to call onLocalModelSelected with model: ") + name);
    Q_EMIT localModelSelected(name);
    log(QStringLiteral("🔍 DEBUG: Called onLocalModelSelected with model: ") + name);
    if (m_modelPicker)
        m_modelPicker->close();
}

void ChatInputView::toggleMentionSelector()
{
    if (m_mentionPicker && m_mentionPicker->isVisible()) {
        m_mentionPicker->close();
        return;
    }
    if (!m_mentionPicker) {
        m_mentionPicker = new NoteMentionPicker(this);
        connect(m_mentionPicker, &NoteMentionPicker::noteToggled, this, &ChatInputView::toggleNote);
    }
    log(QStringLiteral("📝 Starting to fetch notes for @mention selector"));
    const QList<NoteContextItem> notes =
        m_context.notes ? m_context.notes->noteContextItems() : QList<NoteContextItem>();
    log(QStringLiteral("📝 Total notes available for mention: %1").arg(notes.size()));
    m_mentionPicker->setSearchQuery(QString());
    m_mentionPicker->setNotes(notes, m_selectedNotes);
    m_mentionPicker->adjustSize();
    // Over the whole composer, inside the screen as the model picker is.
    m_mentionPicker->setGeometry(QRect(popupPlace(this, m_mentionPicker->size()), m_mentionPicker->size()));
    m_mentionPicker->show();
    m_mentionPicker->searchField()->setFocus();
}

void ChatInputView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshSendButton();
    // The field takes the keyboard when the composer appears, so typing goes straight into it; but not
    // from a text the person is typing in the same window (a note beside its chat panel, which opens a
    // moment after the note does), nor from a list they move through (the sidebar, whose arrow keys open the
    // sections beside it): those keys belong where they were going.
    const QWidget* focused = window()->focusWidget();
    const bool busyElsewhere = focused && focused != m_field && !isAncestorOf(focused) &&
                               focused->isVisible() &&
                               (focused->testAttribute(Qt::WA_InputMethodEnabled) ||
                                qobject_cast<const QAbstractItemView*>(focused));
    if (!busyElsewhere)
        m_field->setFocus(Qt::OtherFocusReason);
    if (m_context.defaults.get(DefaultsKeys::localLLMEnabled) && m_context.models)
        m_context.models->refreshDownloadedModels();
}

void ChatInputView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(m_container->geometry()).adjusted(0.4, 0.4, -0.4, -0.4);
    painter.setBrush(Theme::withAlpha(Theme::windowBackground(palette()), 0.95));
    painter.setPen(QPen(Theme::withAlpha(Theme::primaryText(palette()), 0.15), 0.8));
    painter.drawRoundedRect(box, 16, 16);
}
