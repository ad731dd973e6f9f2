/*
 * Draws one template section as a card and turns what the person does in it into signals that
 * carry the section's id. The constructor builds one of two sets of child widgets, fields for an
 * editable row or labels for a read-only one, and the pointers of the other set stay null, so
 * later code tests the mode or the pointer first. Typing, deleting, the move keys, a drag's start
 * and drops are reported and nothing more: the row changes no list and no order itself. Texts and
 * the drag mark come back in through setTexts and setMarked.
 */
#include "templates/TemplateSectionRow.h"

#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFont headlineFont()
{
    return Fonts::system(QApplication::font().pointSizeF() + 1, QFont::DemiBold);
}

// A grey with equal channels: int(0.15 * 255) gives 38 on a dark palette, int(0.95 * 255) gives
// 242 on a light one.
QColor cardColour(const QPalette& palette)
{
    const int level = Theme::isDark(palette) ? int(0.15 * 255) : int(0.95 * 255);
    return QColor(level, level, level);
}

} // namespace

TemplateSectionRow::TemplateSectionRow(const TemplateSection& section, bool editable, QWidget* parent)
    : QWidget(parent)
    , m_id(section.id)
    , m_editable(editable)
{
    setAcceptDrops(editable);
    // With Maximum the height hint is also the upper limit, so spare height in the surrounding
    // layout does not stretch the card.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    auto* topLine = new QHBoxLayout;
    topLine->setSpacing(12);
    // Only a row that can be dragged shows the handle: a read-only row offers nothing to drag.
    if (editable) {
        m_handle = new QLabel(this);
        m_handle->setFixedWidth(16);
        m_handle->setAccessibleName(tr("Drag to Reorder"));
        topLine->addWidget(m_handle);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addLayout(topLine);

    auto* descriptionLine = new QHBoxLayout;
    // 28 is the handle's width of 16 plus the top line's spacing of 12, which puts the description
    // under the title. Without a handle there is nothing to indent past.
    descriptionLine->setContentsMargins(editable ? 28 : 0, 0, 0, 0);
    layout->addLayout(descriptionLine);

    if (editable) {
        m_titleField = new QLineEdit(section.title, this);
        m_titleField->setPlaceholderText(tr("Section Title"));
        m_titleField->setAccessibleName(tr("Section Title"));
        m_titleField->setFont(headlineFont());
        // A field that took drops would insert the dragged text into itself. Refusing them lets
        // the drag reach the row around it.
        m_titleField->setAcceptDrops(false);
        topLine->addWidget(m_titleField, 1);

        m_deleteButton = new QToolButton(this);
        m_deleteButton->setAccessibleName(tr("Delete Section"));
        m_deleteButton->setToolTip(tr("Delete Section"));
        topLine->addWidget(m_deleteButton);

        m_descriptionField = new QPlainTextEdit(section.description, this);
        m_descriptionField->setPlaceholderText(tr("Description"));
        m_descriptionField->setAccessibleName(tr("Section Description"));
        m_descriptionField->setAcceptDrops(false);
        // The text area is a separate widget with its own drop setting, so turning it off on the
        // field alone is not enough.
        m_descriptionField->viewport()->setAcceptDrops(false);
        m_descriptionField->setTabChangesFocus(true);
        m_descriptionField->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_descriptionField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A new width wraps the text differently, so eventFilter watches the field's resizes and
        // fits the height again.
        m_descriptionField->installEventFilter(this);
        descriptionLine->addWidget(m_descriptionField);
        fitDescription();

        // textEdited is not sent for setText, so setTexts needs no guard for the title.
        connect(m_titleField, &QLineEdit::textEdited, this,
                [this](const QString& text) { Q_EMIT titleEdited(m_id, text); });
        // textChanged also comes from setPlainText. The height is fitted either way, but the
        // "settingText" property keeps a text set by setTexts from being reported as an edit.
        connect(m_descriptionField, &QPlainTextEdit::textChanged, this, [this] {
            fitDescription();
            if (!m_descriptionField->property("settingText").toBool())
                Q_EMIT descriptionEdited(m_id, m_descriptionField->toPlainText());
        });
        connect(m_deleteButton, &QToolButton::clicked, this, [this] { Q_EMIT deleteRequested(m_id); });

        // The keyboard's way to reorder: the keys act from anywhere in the row, its fields included.
        const auto moveAction = [this](const QString& text, QKeyCombination key, int step) {
            auto* action = new QAction(text, this);
            action->setShortcut(key);
            // The keys act while the focus is in this row or a child of it, so several rows can
            // use the same shortcuts without clashing.
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            connect(action, &QAction::triggered, this, [this, step] { Q_EMIT moveRequested(m_id, step); });
            addAction(action);
            return action;
        };
        m_moveUp = moveAction(tr("Move Up"), Qt::ALT | Qt::Key_Up, -1);
        m_moveDown = moveAction(tr("Move Down"), Qt::ALT | Qt::Key_Down, 1);
        setContextMenuPolicy(Qt::ActionsContextMenu);
        setAccessibleDescription(tr("Alt+Up and Alt+Down move the section"));
    } else {
        m_titleLabel = new QLabel(section.title, this);
        m_titleLabel->setTextFormat(Qt::PlainText);
        m_titleLabel->setFont(headlineFont());
        m_titleLabel->setWordWrap(true);
        m_titleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        topLine->addWidget(m_titleLabel, 1);

        m_descriptionLabel = new QLabel(section.description, this);
        m_descriptionLabel->setTextFormat(Qt::PlainText);
        m_descriptionLabel->setWordWrap(true);
        m_descriptionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        descriptionLine->addWidget(m_descriptionLabel, 1);
    }
    setAccessibleName(section.title.isEmpty() ? tr("Section") : section.title);
    applyColours();
}

void TemplateSectionRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

// The early return covers a palette change that arrives before the constructor has made a
// description widget; the code below would use a null pointer.
void TemplateSectionRow::applyColours()
{
    // Secondary texts and symbols follow the palette, also when the desktop switches between light and dark.
    if (!m_descriptionField && !m_descriptionLabel)
        return;
    const QColor secondaryText = Theme::secondaryText(palette());
    if (m_handle)
        m_handle->setPixmap(Icons::pixmap(QStringLiteral("line.3.horizontal"), QSize(16, 16),
                                          Theme::withAlpha(secondaryText, 0.7), devicePixelRatioF()));
    QWidget* secondaryWidget = m_editable ? static_cast<QWidget*>(m_descriptionField) : m_descriptionLabel;
    QPalette secondary = palette();
    // The text field draws with Text and the label with WindowText; setting both lets one palette
    // serve either widget.
    secondary.setColor(QPalette::Text, secondaryText);
    secondary.setColor(QPalette::WindowText, secondaryText);
    secondaryWidget->setPalette(secondary);
    if (m_deleteButton)
        m_deleteButton->setIcon(Icons::symbol(QStringLiteral("xmark"), secondaryText));
}

void TemplateSectionRow::setTexts(const QString& title, const QString& description)
{
    if (m_editable) {
        // Setting a text again would move the cursor and drop the undo history, so an equal text
        // is left alone, also while the person types in the field.
        if (m_titleField->text() != title)
            m_titleField->setText(title);
        if (m_descriptionField->toPlainText() != description) {
            m_descriptionField->setProperty("settingText", true);
            m_descriptionField->setPlainText(description);
            m_descriptionField->setProperty("settingText", false);
        }
    } else {
        m_titleLabel->setText(title);
        m_descriptionLabel->setText(description);
    }
}

void TemplateSectionRow::setMarked(bool marked)
{
    if (m_marked == marked)
        return;
    m_marked = marked;
    if (marked) {
        // The effect dims the children along with the card. The widget owns it, and setting a null
        // effect deletes it.
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.3);
        setGraphicsEffect(effect);
    } else {
        setGraphicsEffect(nullptr);
    }
    update();
}

void TemplateSectionRow::fitDescription()
{
    // The description grows with its text and shows at least three lines.
    const QFontMetrics metrics(m_descriptionField->font());
    const int margins =
        int(m_descriptionField->document()->documentMargin() * 2) + m_descriptionField->frameWidth() * 2;
    // The lower limit keeps a usable wrapping width while the field is still very narrow.
    const int width = std::max(50, m_descriptionField->width() - margins - 4);
    const int textHeight =
        metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, m_descriptionField->toPlainText())
            .height();
    // With a line spacing of 17 and margins of 10, two lines (34) give max(51, 34) + 10 = 61, and
    // five lines (85) give 95. An empty text gets the three-line height.
    const int height = std::max(3 * metrics.lineSpacing(), textHeight) + margins;
    // Changing the height causes a resize, which calls this method again through eventFilter; the
    // comparison ends that loop.
    if (m_descriptionField->height() != height)
        m_descriptionField->setFixedHeight(height);
}

bool TemplateSectionRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_descriptionField && event->type() == QEvent::Resize)
        fitDescription();
    return QWidget::eventFilter(watched, event);
}

void TemplateSectionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset centres the one-pixel border on whole pixels, so it is neither blurred
    // nor cut off at the widget's edge.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(card, cardColour(palette()));
    if (m_marked) {
        painter.setPen(QPen(Theme::withAlpha(Theme::named(Theme::Named::Gray, palette()), 0.3), 1));
        painter.drawPath(card);
    }
}

void TemplateSectionRow::mousePressEvent(QMouseEvent* event)
{
    m_pressed = m_editable && event->button() == Qt::LeftButton;
    m_pressPosition = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void TemplateSectionRow::mouseMoveEvent(QMouseEvent* event)
{
    // The distance is the sum of both axes: 6 across and 4 down count as 10.
    if (m_pressed && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - m_pressPosition).manhattanLength() >=
            QApplication::startDragDistance()) {
        // Cleared before the signal, because a connected slot may run the whole drag before it
        // returns. One press thus asks for one drag at most.
        m_pressed = false;
        Q_EMIT dragRequested(m_id);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TemplateSectionRow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_editable || !event->mimeData()->hasText())
        return event->ignore();
    // The action is set and then accepted with accept(); acceptProposedAction() would put the
    // source's proposed action back.
    event->setDropAction(Qt::MoveAction);
    event->accept();
    Q_EMIT dragEntered(m_id);
}

// Accepts without a signal: reordering hangs on entering a row, not on each movement inside it.
void TemplateSectionRow::dragMoveEvent(QDragMoveEvent* event)
{
    if (!m_editable || !event->mimeData()->hasText())
        return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void TemplateSectionRow::dropEvent(QDropEvent* event)
{
    if (!m_editable || !event->mimeData()->hasText())
        return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // The id is that of the row dropped on; the dragged text is not read here.
    Q_EMIT dropped(m_id);
}
