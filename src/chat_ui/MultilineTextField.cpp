#include "chat_ui/MultilineTextField.h"

#include "log/Log.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>

TALVO_LOGGING_CATEGORY(lcTextInput, "TextInputView")

MultilineTextField::MultilineTextField(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);
    // The text sits 2 px in from the sides and 8 px in from the top and bottom, with no padding of its own.
    // The text area reaches one pixel into the bottom inset: a plain text view scrolls a last line that ends
    // exactly on its edge.
    document()->setDocumentMargin(0);
    setViewportMargins(kInsetWidth, kInsetHeight, kInsetWidth, kInsetHeight - 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPlainTextEdit::textChanged, this, &MultilineTextField::updateHeight);
    m_fieldHeight = m_initialHeight;
    setFixedHeight(m_fieldHeight);
}

void MultilineTextField::setHeights(int initial, int maximum)
{
    m_initialHeight = initial;
    m_maxHeight = std::max(initial, maximum);
    updateHeight();
}

QSize MultilineTextField::sizeHint() const
{
    return QSize(QPlainTextEdit::sizeHint().width(), m_fieldHeight);
}

QSize MultilineTextField::minimumSizeHint() const
{
    return QSize(40, m_initialHeight);
}

void MultilineTextField::reset()
{
    Log::console(lcTextInput(), QStringLiteral("TextInputView: Resetting input field"));
    // The change is reported like any other, so whoever holds this field's draft (the chat's view model,
    // the panel) drops it too: otherwise Return in the emptied field would send the text that vanished.
    clear();
    m_composing = false;
    updateHeight();
    setFocus(Qt::OtherFocusReason);
}

void MultilineTextField::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // The Return that ends an input method's composition commits its text; it neither sends nor breaks.
    if (m_composing) {
        event->accept();
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    Log::console(lcTextInput(), QStringLiteral("TextInputView: Enter key pressed, sending message"));
    Q_EMIT committed();
}

void MultilineTextField::inputMethodEvent(QInputMethodEvent* event)
{
    // While the input method shows a pre-edit text, Return belongs to the input method.
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

void MultilineTextField::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    updateHeight();
}

void MultilineTextField::updateHeight()
{
    // The height the text takes (an empty field has one line), plus the insets above and below. Counting
    // stops past the maximum, so a long pasted text is not laid out in full for each key.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    qreal used = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && used <= m_maxHeight; block = block.next())
        used += layout->blockBoundingRect(block).height();
    const int wanted = int(std::ceil(used)) + 2 * kInsetHeight;
    const int height = std::clamp(wanted, m_initialHeight, m_maxHeight);
    setVerticalScrollBarPolicy(wanted > m_maxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (height == m_fieldHeight && this->height() == height)
        return;
    m_fieldHeight = height;
    setFixedHeight(height);
    Q_EMIT fieldHeightChanged(height);
}
