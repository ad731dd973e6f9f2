/*
 * Shows a transcript on one of three stacked pages: a placeholder while it is empty, a read-only
 * view, or an editor. m_transcriptContent holds the current transcript and m_isEditing picks the
 * page, so code that changes either calls refresh afterwards. beginEdit copies the transcript into
 * the editor and into m_editBase, and saveEdit compares the two states to find what arrived in
 * between. Colours come from the palette through applyLook, which runs again when the palette
 * changes.
 */
#include "meetings/MeetingTranscriptTab.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The icon set here is a first one: applyLook replaces it with a tinted icon for each of the three
// buttons.
QToolButton* textButton(const QString& text, const QString& symbol, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(text);
    button->setIcon(Icons::symbol(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFont titleFont(QFont font, double scale)
{
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    return font;
}

} // namespace

MeetingTranscriptTab::MeetingTranscriptTab(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("meetingTranscriptTab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    m_heading = new QLabel(tr("Transcript"), this);
    m_heading->setFont(titleFont(font(), 1.45));
    header->addWidget(m_heading);
    header->addStretch(1);
    m_editButton = textButton(tr("Edit"), QStringLiteral("pencil"), this);
    m_editButton->setObjectName(QStringLiteral("editTranscriptButton"));
    m_editButton->setAccessibleName(tr("Edit transcript"));
    header->addWidget(m_editButton);
    layout->addLayout(header);

    // The order of the addWidget calls fixes the page numbers refresh uses: 0 placeholder, 1 view,
    // 2 editor. A page inserted between them shifts those numbers.
    m_pages = new QStackedWidget(this);
    m_placeholder = new QLabel(
        tr("No transcript available yet. Start recording to capture the meeting transcript."), m_pages);
    m_placeholder->setObjectName(QStringLiteral("transcriptPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_placeholder->setWordWrap(true);
    m_placeholder->setMargin(24);
    m_pages->addWidget(m_placeholder);

    m_view = new QPlainTextEdit(m_pages);
    m_view->setObjectName(QStringLiteral("transcriptView"));
    m_view->setAccessibleName(tr("Transcript"));
    m_view->setReadOnly(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont body = font();
    body.setPointSizeF(body.pointSizeF() * 1.1);
    m_view->setFont(body);
    m_pages->addWidget(m_view);

    auto* editPage = new QWidget(m_pages);
    auto* editLayout = new QVBoxLayout(editPage);
    editLayout->setContentsMargins(0, 0, 0, 0);
    editLayout->setSpacing(12);
    auto* editHeading = new QLabel(tr("Edit Transcript"), editPage);
    QFont headline = font();
    headline.setBold(true);
    editHeading->setFont(headline);
    editLayout->addWidget(editHeading);
    m_editor = new QPlainTextEdit(editPage);
    m_editor->setObjectName(QStringLiteral("transcriptEditor"));
    m_editor->setAccessibleName(tr("Transcript text"));
    m_editor->setMinimumHeight(220);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(body.pointSizeF());
    m_editor->setFont(mono);
    editLayout->addWidget(m_editor, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelButton = textButton(tr("Cancel"), QStringLiteral("xmark"), editPage);
    m_cancelButton->setObjectName(QStringLiteral("cancelTranscriptButton"));
    buttons->addWidget(m_cancelButton);
    m_saveButton = textButton(tr("Save"), QStringLiteral("checkmark"), editPage);
    m_saveButton->setObjectName(QStringLiteral("saveTranscriptButton"));
    m_saveButton->setAccessibleName(tr("Save transcript"));
    buttons->addWidget(m_saveButton);
    editLayout->addLayout(buttons);
    m_pages->addWidget(editPage);
    layout->addWidget(m_pages, 1);

    connect(m_editButton, &QToolButton::clicked, this, &MeetingTranscriptTab::beginEdit);
    connect(m_cancelButton, &QToolButton::clicked, this, &MeetingTranscriptTab::cancelEdit);
    connect(m_saveButton, &QToolButton::clicked, this, &MeetingTranscriptTab::saveEdit);
    // Return makes a new line in the transcript; Ctrl+Return saves it.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // Return and the keypad's Enter are different keys to Qt, so each gets its own shortcut.
        // The widget context limits them to the moment the editor itself has the focus.
        auto* shortcut = new QShortcut(keys, m_editor);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, &MeetingTranscriptTab::saveEdit);
    }
    m_saveButton->setToolTip(tr("Save (Ctrl+Return)"));
    // Both calls touch the pages and buttons made above, so they have to stay at the end of the
    // constructor.
    applyLook();
    refresh();
}

void MeetingTranscriptTab::setTranscriptContent(const QString& text)
{
    // Setting equal text again would still rebuild the view's document and drop the reader's
    // selection.
    if (m_transcriptContent == text)
        return;
    m_transcriptContent = text;
    // The reader stays where they are while passages arrive.
    QScrollBar* bar = m_view->verticalScrollBar();
    // setPlainText puts the view back at the top, so the position is read before it and restored
    // after it. If the new text is shorter, the scroll bar limits the value to its range.
    const int position = bar->value();
    m_view->setPlainText(text);
    bar->setValue(position);
    refresh();
}

QString MeetingTranscriptTab::editedTranscript() const
{
    return m_editor->toPlainText();
}

bool MeetingTranscriptTab::hasChanges() const
{
    // The editor keeps its last text after a save, so the text alone would not tell; with the
    // editor closed the answer is false.
    return m_isEditing && m_editor->toPlainText() != m_editBase;
}

void MeetingTranscriptTab::beginEdit()
{
    // The base has to be the same text the editor receives, or hasChanges would report an edit
    // nobody made and saveEdit would misjudge what arrived later.
    m_editBase = m_transcriptContent;
    m_editor->setPlainText(m_transcriptContent);
    m_isEditing = true;
    refresh();
    m_editor->setFocus();
}

void MeetingTranscriptTab::cancelEdit()
{
    m_isEditing = false;
    // Takes the current transcript, not m_editBase, so passages that arrived during the edit stay.
    m_editor->setPlainText(m_transcriptContent);
    refresh();
}

void MeetingTranscriptTab::saveEdit()
{
    QString text = m_editor->toPlainText();
    // A meeting that records goes on while the user edits: its new passages follow the edited text.
    if (m_transcriptContent != m_editBase && m_transcriptContent.startsWith(m_editBase)) {
        QString arrived = m_transcriptContent.mid(m_editBase.size());
        // The separator's line feeds are taken off first, so that exactly one blank line joins the
        // parts, or none if the user emptied the editor.
        while (arrived.startsWith(u'\n'))
            arrived.remove(0, 1);
        if (!arrived.isEmpty())
            text = text.isEmpty() ? arrived : text + QStringLiteral("\n\n") + arrived;
    }
    // Cleared before the transcript is set, because the refresh inside setTranscriptContent
    // already picks the page by it.
    m_isEditing = false;
    setTranscriptContent(text);
    // Needed for a save without changes: setTranscriptContent then returns early, and the editor
    // page would stay open.
    refresh();
    // Comes last, so a slot finds the editor closed and the new transcript in place; handing the
    // same text back to setTranscriptContent does nothing.
    Q_EMIT transcriptSaved(text);
}

void MeetingTranscriptTab::refresh()
{
    m_editButton->setVisible(!m_isEditing);
    if (m_isEditing)
        m_pages->setCurrentIndex(2);
    else
        m_pages->setCurrentIndex(m_transcriptContent.isEmpty() ? 0 : 1);
}

void MeetingTranscriptTab::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The style sheets and icons hold fixed colour values, which do not follow a new palette by
    // themselves.
    if (event->type() == QEvent::PaletteChange)
        applyLook();
}

void MeetingTranscriptTab::applyLook()
{
    const QPalette pal = palette();
    // HexArgb writes the alpha into the colour name; the plain name() form would lose it. The same
    // holds for the editor's border, whose accent has an alpha of 0.18.
    m_placeholder->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 10px;")
            .arg(Theme::secondaryText(pal).name(QColor::HexArgb), Theme::controlBackground(pal).name()));
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; "
                                           "border-radius: 10px; padding: 8px; }")
                                .arg(Theme::controlBackground(pal).name(),
                                     Theme::withAlpha(Theme::accent(pal), 0.18).name(QColor::HexArgb)));
    m_cancelButton->setIcon(Icons::symbol(QStringLiteral("xmark"), Theme::secondaryText(pal)));
    m_saveButton->setIcon(Icons::symbol(QStringLiteral("checkmark"), Theme::accent(pal)));
    m_editButton->setIcon(Icons::symbol(QStringLiteral("pencil"), Theme::accent(pal)));
}
