/*
 * Runs a text search in one editor from a row holding a field, a status label and a close button.
 * Editing the field or pressing Return in it ends in findNext, which moves the editor's own text
 * cursor, so no separate search position is kept here. The editor is held by reference and has to
 * outlive any use of the bar.
 */
#include "notes/FindBar.h"

#include "notes/RealTimeMarkdownEditor.h"
#include "ui/ClearButton.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTextCursor>
#include <QToolButton>

FindBar::FindBar(RealTimeMarkdownEditor& editor, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
{
    setObjectName(QStringLiteral("findBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(tr("Find in note"));
    m_field->setAccessibleName(tr("Find in note"));
    ClearButton::addOnceTyped(m_field);
    m_field->installEventFilter(this);
    layout->addWidget(m_field, 1);
    m_result = new QLabel(this);
    m_result->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText().name(QColor::HexArgb)));
    layout->addWidget(m_result);
    auto* close = new QToolButton(this);
    close->setText(tr("Done"));
    close->setAccessibleName(tr("Close find"));
    close->setAutoRaise(true);
    layout->addWidget(close);
    hide();
    connect(close, &QToolButton::clicked, this, [this] {
        hide();
        m_editor.setFocus();
    });
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        QTextCursor cursor = m_editor.textCursor();
        // Back to the start of the current match, so that a longer text can match in the same
        // place: with "ca" selected from 10 to 12, typing "t" searches from 10 and can find "cat"
        // there, where a search from 12 would miss it.
        cursor.setPosition(cursor.selectionStart());
        m_editor.setTextCursor(cursor);
        findNext();
    });
    // Owned by the editor and limited to it and its children, so the same keys pressed elsewhere
    // in the window do not open this bar.
    auto* shortcut = new QShortcut(QKeySequence::Find, &editor);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &FindBar::open);
}

void FindBar::open()
{
    show();
    // Putting a different text in the field emits textChanged, so the selection is searched for at
    // once, from its own start.
    if (m_editor.textCursor().hasSelection())
        m_field->setText(m_editor.textCursor().selectedText());
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

bool FindBar::findNext(bool backwards)
{
    const QString text = m_field->text();
    if (text.isEmpty()) {
        m_result->clear();
        return false;
    }
    const QTextDocument::FindFlags flags =
        backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    bool found = m_editor.findText(text, flags);
    // The second try covers what lies behind the caret: a forward search starts over from the
    // document's start, a backward one from its end.
    if (!found) {
        QTextCursor wrap = m_editor.textCursor();
        wrap.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        m_editor.setTextCursor(wrap);
        found = m_editor.findText(text, flags);
    }
    m_result->setText(found ? QString() : tr("Not found"));
    return found;
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findNext(key->modifiers() & Qt::ShiftModifier);
            // The key is used up here, so it does not go on to the field or to a parent that would
            // act on it too.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            hide();
            m_editor.setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
