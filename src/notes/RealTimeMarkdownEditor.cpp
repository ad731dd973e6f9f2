#include "notes/RealTimeMarkdownEditor.h"

#include "notes/MarkdownHighlighter.h"
#include "notes/SlashCommandMenu.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTextBlock>

RealTimeMarkdownEditor::RealTimeMarkdownEditor(Scheduler& scheduler, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_scheduler(scheduler)
{
    setObjectName(QStringLiteral("markdownEditor"));
    setAccessibleName(tr("Note text"));
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setMouseTracking(true);
    document()->setDocumentMargin(16);
    m_highlighter = new MarkdownHighlighter(document());
    applyPalette();
    connect(document(), &QTextDocument::contentsChange, this, [this](int from, int removed, int added) {
        if (m_isProcessingHostChange || (removed == 0 && added == 0))
            return;
        if (!m_holdsLongLine) {
            // Before the view lays the changed lines out.
            for (QTextBlock block = document()->findBlock(from), last = document()->findBlock(from + added);
                 block.isValid(); block = block.next()) {
                if (block.length() - 1 > MarkdownHighlighter::longestStyledLine) {
                    setHoldsLongLine(true);
                    break;
                }
                if (block == last)
                    break;
            }
        }
        checkForSlashCommand();
        Q_EMIT textEdited(toPlainText());
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (!m_isProcessingHostChange && !textCursor().hasSelection())
            checkForSlashCommand();
    });
}

RealTimeMarkdownEditor::~RealTimeMarkdownEditor()
{
    if (m_menu)
        m_menu->deleteLater();
}

void RealTimeMarkdownEditor::setMarkdown(const QString& text)
{
    if (text == toPlainText())
        return;
    m_isProcessingHostChange = true;
    setHoldsLongLine(holdsLongLine(text));
    setPlainText(text);
    m_isProcessingHostChange = false;
}

void RealTimeMarkdownEditor::setHoldsLongLine(bool holds)
{
    if (holds == m_holdsLongLine)
        return;
    m_holdsLongLine = holds;
    setWordWrapMode(holds ? QTextOption::WordWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    applyDocumentFont();
}

void RealTimeMarkdownEditor::applyDocumentFont()
{
    QFont shown = font();
    if (m_holdsLongLine)
        shown.setStyleStrategy(QFont::StyleStrategy(shown.styleStrategy() | QFont::PreferNoShaping));
    document()->setDefaultFont(shown);
}

bool RealTimeMarkdownEditor::holdsLongLine(const QString& text)
{
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        if (end - start > MarkdownHighlighter::longestStyledLine)
            return true;
        start = end + 1;
    }
    return false;
}

void RealTimeMarkdownEditor::checkForSlashCommand()
{
    if (m_isInsertingCommand)
        return;
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || cursor.position() < 1)
        return;
    if (document()->characterAt(cursor.position() - 1) != u'/')
        return;
    // A typed "/" is both a text change and a caret move: only the latest request opens the menu.
    const quint64 request = ++m_menuRequest;
    const int slashIndex = cursor.position() - 1;
    m_scheduler.after(0.05, this, [this, request, slashIndex] {
        if (request != m_menuRequest || m_isInsertingCommand)
            return;
        if (textCursor().position() != slashIndex + 1 || document()->characterAt(slashIndex) != u'/')
            return;
        showSlashCommandMenu(slashIndex);
    });
}

void RealTimeMarkdownEditor::showSlashCommandMenu(int slashIndex)
{
    if (m_menu)
        m_menu->close();
    QTextCursor at(document());
    at.setPosition(slashIndex);
    const QRect caret = cursorRect(at);
    m_menu = new SlashCommandMenu(this);
    m_menu->setPalette(palette());
    connect(m_menu, &SlashCommandMenu::commandChosen, this, [this](const SlashCommand& command) {
        setFocus(Qt::PopupFocusReason);
        insertSlashCommand(command);
    });
    connect(m_menu, &SlashCommandMenu::dismissed, this, [this] { setFocus(Qt::PopupFocusReason); });
    m_menu->popup(viewport()->mapToGlobal(caret.bottomLeft() + QPoint(0, 2)));
}

void RealTimeMarkdownEditor::insertSlashCommand(const SlashCommand& command)
{
    QTextCursor cursor = textCursor();
    const int slashIndex = cursor.position() - 1;
    if (cursor.hasSelection() || slashIndex < 0 || document()->characterAt(slashIndex) != u'/')
        return;
    m_isInsertingCommand = true;
    cursor.beginEditBlock();
    cursor.setPosition(slashIndex);
    cursor.setPosition(slashIndex + 1, QTextCursor::KeepAnchor);
    cursor.insertText(command.insertText);
    cursor.endEditBlock();
    const int caret = slashIndex + command.cursorOffset;
    cursor.setPosition(caret);
    if (command.selectionLength > 0)
        cursor.setPosition(caret + command.selectionLength, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    // A "/" typed right after the insertion opens no menu until the insertion has settled.
    m_scheduler.cancel(m_insertionTimer);
    m_insertionTimer = m_scheduler.after(0.6, this, [this] { m_isInsertingCommand = false; });
}

void RealTimeMarkdownEditor::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // The base class has just given the document the widget's font again.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) &&
        m_holdsLongLine)
        applyDocumentFont();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyPalette();
}

void RealTimeMarkdownEditor::applyPalette()
{
    const bool dark = palette().color(QPalette::Base).lightness() < 128;
    auto colors = MarkdownHighlighter::colorsFor(dark);
    colors.text = palette().color(QPalette::Text);
    m_highlighter->setColors(colors);
}

std::optional<QUrl> RealTimeMarkdownEditor::linkAtPoint(const QPoint& point) const
{
    const QTextCursor cursor = cursorForPosition(point);
    const QTextBlock block = cursor.block();
    return MarkdownHighlighter::linkAt(block.text(), cursor.position() - block.position());
}

void RealTimeMarkdownEditor::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) &&
        !textCursor().hasSelection()) {
        if (const auto url = linkAtPoint(event->position().toPoint())) {
            Q_EMIT linkActivated(*url);
            event->accept();
            return;
        }
    }
    QPlainTextEdit::mouseReleaseEvent(event);
}

void RealTimeMarkdownEditor::mouseMoveEvent(QMouseEvent* event)
{
    const bool overLink =
        (event->modifiers() & Qt::ControlModifier) && linkAtPoint(event->position().toPoint());
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
    QPlainTextEdit::mouseMoveEvent(event);
}
