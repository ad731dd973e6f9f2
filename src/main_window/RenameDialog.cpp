/*
 * Builds a small rename dialog and brings its ways of confirming together in one path. The Rename
 * button and Return in the field both end in commit, which emits the typed name and accepts the
 * dialog; Cancel rejects it without that signal. The field's text is the only name kept: it
 * enables the button and is what name() returns.
 */
#include "main_window/RenameDialog.h"

#include "ui/Fonts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

RenameDialog::RenameDialog(const QString& heading, const QString& placeholder, const QString& currentName,
                           QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(heading);
    setWindowModality(Qt::WindowModal);
    setAccessibleName(heading);

    auto* title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setText(heading);
    title->setFont(Fonts::system(13, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);

    m_field = new QLineEdit(currentName, this);
    m_field->setPlaceholderText(placeholder);
    m_field->setFixedWidth(300);
    m_field->setAccessibleName(placeholder);
    // With all of it selected, typing replaces the old name at once.
    m_field->selectAll();

    m_cancel = new QPushButton(tr("Cancel"), this);
    m_rename = new QPushButton(tr("Rename"), this);
    m_cancel->setAccessibleName(tr("Cancel"));
    m_rename->setAccessibleName(tr("Rename"));
    m_rename->setToolTip(tr("Rename (Return)"));
    // Return in the field renames, as does Ctrl+Return; Return on a focused button presses that button. No
    // button takes Return over from another as an automatic default would.
    m_cancel->setAutoDefault(false);
    m_rename->setAutoDefault(false);
    m_rename->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_rename);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(title);
    layout->addWidget(m_field, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    const auto update = [this] {
        m_rename->setEnabled(!m_field->text().isEmpty());
    };
    connect(m_field, &QLineEdit::textChanged, this, update);
    // The field was filled before the connection was made, so the first state is set by hand.
    update();
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_rename, &QPushButton::clicked, this, &RenameDialog::commit);
}

void RenameDialog::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Other keys, Escape among them, keep the dialog's own handling.
    if (!enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    // With Cancel focused, Return cancels but Ctrl+Return still renames.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget());
        button && !event->modifiers().testFlag(Qt::ControlModifier)) {
        button->click();
        return;
    }
    commit();
}

QString RenameDialog::name() const
{
    return m_field->text();
}

void RenameDialog::commit()
{
    // Return reaches this directly from keyPressEvent, even while the Rename button is disabled.
    if (m_field->text().isEmpty())
        return;
    // Emitted before accept, so a directly connected receiver has the name before the dialog
    // finishes.
    Q_EMIT renameRequested(m_field->text());
    accept();
}
