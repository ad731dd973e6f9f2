/*
 * Shows code in one of two bodies under a shared header: a rich-text label inside a sideways
 * scroller, or a plain text box built on demand. setCode picks the body; the coloured path fills
 * the label and refits the scroller's height, while the plain path prepares the text and hands it
 * to a chain of queued appends. The scroller's height follows the label, so new code, a new font
 * and a resize each lead to fitHeight. The scroller's range in turn decides whether the block
 * takes the keyboard, and its focus decides how the border is painted.
 */
#include "chat_ui/CodeBlockWidget.h"

#include "chat_ui/CodeBlockHighlighter.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

CodeBlockWidget::CodeBlockWidget(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(tr("Code block"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 8, 8, 8);
    m_languageLabel = new QLabel(this);
    // The language comes from the answer's fence line: shown as written, on one line, never as markup.
    m_languageLabel->setTextFormat(Qt::PlainText);
    m_languageLabel->setWordWrap(false);
    header->addWidget(m_languageLabel);
    header->addStretch(1);
    m_copy = new QToolButton(this);
    m_copy->setAutoRaise(true);
    // Reached with Tab (a click leaves the keyboard where it was); Space or Return copies.
    m_copy->setFocusPolicy(Qt::TabFocus);
    m_copy->installEventFilter(this);
    m_copy->setIcon(Icons::symbol(QStringLiteral("clipboard")));
    m_copy->setIconSize(QSize(14, 14));
    m_copy->setAccessibleName(tr("Copy code"));
    m_copy->setCursor(Qt::PointingHandCursor);
    connect(m_copy, &QToolButton::clicked, this, &CodeBlockWidget::copyCode);
    header->addWidget(m_copy);
    layout->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    // With no frame shape, the line is simply the background of a one-pixel-high widget, which is
    // why its colour goes into the Window role.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Theme::withAlpha(Theme::secondaryText(palette()), 0.2));
    divider->setPalette(dividerPalette);
    divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The divider and the code keep off the block's edge, so that they leave the ring around the block in
    // sight.
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(kRingWidth, 0, kRingWidth, 0);
    dividerRow->addWidget(divider);
    layout->addLayout(dividerRow);

    m_codeLabel = new QLabel(this);
    m_codeLabel->setTextFormat(Qt::RichText);
    m_codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_codeLabel->setAccessibleName(tr("Code"));
    m_codeLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_codeLabel->setContentsMargins(8, 8, 8, 8);
    auto* scroller = new QScrollArea(this);
    scroller->setAccessibleName(tr("Code block"));
    // Starts outside the Tab order; followScrollRange lets it in once there is something to
    // scroll.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->installEventFilter(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidget(m_codeLabel);
    scroller->setWidgetResizable(true);
    // fitHeight gives the scroller the full height of the code, so there is nothing to scroll
    // vertically.
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->viewport()->setAutoFillBackground(false);
    m_codeLabel->setAutoFillBackground(false);
    scroller->setAttribute(Qt::WA_TranslucentBackground);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* codeRow = new QHBoxLayout;
    codeRow->setContentsMargins(kRingWidth, 0, kRingWidth, kRingWidth);
    codeRow->addWidget(scroller);
    layout->addLayout(codeRow);
    // Set before the connection below, because followScrollRange works on m_scroller.
    m_scroller = scroller;
    connect(scroller->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { followScrollRange(maximum); });
    // Has to follow the creation of both labels and the scroller: it sets the labels' fonts and,
    // through fitHeight, measures the scroller.
    setCodeFont(QString(), 0.85);
    // Blank space below the block, 16 pixels for a font 20 pixels high. paintEvent keeps the
    // border out of it.
    setContentsMargins(0, 0, 0, int(fontMetrics().height() * 0.8));
}

QString CodeBlockWidget::languageLabel() const
{
    return m_language.value_or(QStringLiteral("plain text"));
}

void CodeBlockWidget::setCode(const QString& code, const std::optional<QString>& language,
                              const CodeTheme& theme, bool plain)
{
    // Compared before the members are overwritten. The theme is not part of it, since it matters
    // only to the coloured path, which is redone on every call.
    const bool same = code == m_code && language == m_language && plain == m_plain;
    m_code = code;
    m_language = language;
    m_plain = plain;
    m_languageLabel->setText(languageLabel());
    QPalette labelPalette = m_languageLabel->palette();
    labelPalette.setColor(QPalette::WindowText, theme.plainText);
    m_languageLabel->setPalette(labelPalette);
    m_scroller->setVisible(!plain);
    if (plain) {
        // Unchanged text stays in its box, which keeps the reader's scroll position and lets
        // slices still queued carry on.
        if (!same || !m_plainBox)
            showPlain(code);
        return;
    }
    if (m_plainBox) {
        // The box itself goes later, from the event loop, but the pointer is cleared at once, so a
        // slice still queued finds no box and stops.
        m_plainBox->deleteLater();
        m_plainBox = nullptr;
    }
    const StyledText styled = CodeBlockHighlighter(theme).highlight(code, language);
    // Rich text would otherwise collapse the code's runs of spaces and its line breaks.
    m_codeLabel->setText(QStringLiteral("<pre style=\"margin:0; line-height:125%\">") + styled.toHtml() +
                         QStringLiteral("</pre>"));
    fitHeight();
}

void CodeBlockWidget::setCodeFont(const QString& family, double scale)
{
    QFont codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!family.isEmpty())
        codeFont.setFamilies({family});
    // The size is a share of this widget's own font: 10 points at 0.85 gives 8.5.
    codeFont.setPointSizeF(font().pointSizeF() * scale);
    if (m_codeLabel->font() == codeFont)
        return;
    m_codeLabel->setFont(codeFont);
    if (m_plainBox)
        m_plainBox->setFont(codeFont);
    QFont captionFont = codeFont;
    captionFont.setWeight(QFont::DemiBold);
    m_languageLabel->setFont(captionFont);
    fitHeight();
}

// Changes only the left margin, so the gap below the block survives. The layout moves the
// contents, and paintEvent reads the same margin to move the border with them.
void CodeBlockWidget::setIndent(int pixels)
{
    const QMargins margins = contentsMargins();
    if (margins.left() != pixels)
        setContentsMargins(pixels, margins.top(), margins.right(), margins.bottom());
}

void CodeBlockWidget::showPlain(const QString& code)
{
    m_codeLabel->clear();
    if (!m_plainBox) {
        m_plainBox = new QPlainTextEdit(this);
        m_plainBox->setReadOnly(true);
        m_plainBox->setLineWrapMode(QPlainTextEdit::NoWrap);
        m_plainBox->setFrameShape(QFrame::NoFrame);
        m_plainBox->setAccessibleName(tr("Code"));
        m_plainBox->setFont(m_codeLabel->font());
        m_plainBox->setBackgroundVisible(false);
        m_plainBox->viewport()->setAutoFillBackground(false);
        m_plainBox->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        m_plainBox->setFixedHeight(kPlainBoxHeight);
        layout()->addWidget(m_plainBox);
    }
    m_plainBox->clear();
    // Laying out one very long line costs as much as the line is long: long lines are shown cut.
    QString shown;
    // Room for the text, one extra break per full 2000 characters, and the final break chopped
    // below. One line of 4500 characters reserves 4503 and is cut into 2000, 2000 and 500 with two
    // breaks between; a line of exactly 2000 is not cut.
    shown.reserve(code.size() + code.size() / kPlainLineLength + 1);
    for (const QStringView line : QStringView(code).split(u'\n')) {
        // An empty line skips this loop but still gets its break below, so blank lines are kept.
        for (qsizetype from = 0; from < line.size(); from += kPlainLineLength) {
            if (from > 0)
                shown += u'\n';
            shown += line.sliced(from, std::min<qsizetype>(kPlainLineLength, line.size() - from));
        }
        shown += u'\n';
    }
    // The loop ends each line with a break, one more than the code has. Splitting yields at least
    // one line even for empty code, so there is a break to remove.
    shown.chop(1);
    m_pendingPlain = shown;
    m_pendingFrom = 0;
    // Makes slices still queued for the previous text stale; see the check in appendPlainSlice.
    ++m_plainGeneration;
    appendPlainSlice();
}

void CodeBlockWidget::appendPlainSlice()
{
    if (!m_plainBox || m_pendingFrom >= m_pendingPlain.size())
        return;
    // A slice ends at a line break, so each slice starts a line of its own in the box.
    qsizetype end = std::min(m_pendingPlain.size(), m_pendingFrom + kPlainSlice);
    // The cut moves forward to the next break. As showPlain left no line longer than 2000
    // characters, a slice runs at most that much over kPlainSlice.
    if (end < m_pendingPlain.size()) {
        const qsizetype lineEnd = m_pendingPlain.indexOf(u'\n', end);
        end = lineEnd < 0 ? m_pendingPlain.size() : lineEnd;
    }
    m_plainBox->appendPlainText(m_pendingPlain.sliced(m_pendingFrom, end - m_pendingFrom));
    // Steps over the break itself: appendPlainText starts a new paragraph, so keeping the break
    // would add a blank line.
    m_pendingFrom = end + 1;
    if (m_pendingFrom >= m_pendingPlain.size()) {
        m_pendingPlain.clear();
        m_plainBox->moveCursor(QTextCursor::Start);
        return;
    }
    // If showPlain starts another text before the queued call runs, the numbers differ and the
    // call does nothing. Without this, two chains would feed the same box.
    const quint64 generation = m_plainGeneration;
    QPointer<CodeBlockWidget> self(this);
    // Frame pacing, not application logic: the rest follows on later turns of the event loop.
    QTimer::singleShot(0, this, [self, generation] {
        if (self && self->m_plainGeneration == generation)
            self->appendPlainSlice();
    });
}

void CodeBlockWidget::fitHeight()
{
    // The scroll area takes the code's full height, plus room for the scroll bar only when lines are too
    // long.
    const bool scrolls = m_codeLabel->sizeHint().width() > m_scroller->viewport()->width();
    // A label 900 wide and 300 high in a viewport 700 wide, with a bar 15 high, gives a height of
    // 315; in a viewport 900 wide it gives 300. Without the extra room the bar would cover the
    // last line.
    const int scrollBar = scrolls ? m_scroller->horizontalScrollBar()->sizeHint().height() : 0;
    m_scroller->setFixedHeight(m_codeLabel->sizeHint().height() + scrollBar);
}

void CodeBlockWidget::followScrollRange(int maximum)
{
    // The keyboard has something to do here only when the code is wider than the block.
    const Qt::FocusPolicy policy = maximum > 0 ? Qt::StrongFocus : Qt::NoFocus;
    // The range can change with each resize; tabStopChanged is emitted only when the policy really
    // flips.
    if (m_scroller->focusPolicy() == policy)
        return;
    // Set before the signal, so that a listener working out the Tab order sees the new policy.
    m_scroller->setFocusPolicy(policy);
    Q_EMIT tabStopChanged();
}

bool CodeBlockWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The ring around the block shows where the keyboard is.
    if (watched == m_scroller && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    // A raised button shows where the keyboard is; the flat one stays for the mouse.
    if (watched == m_copy && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_copy->setAutoRaise(event->type() == QEvent::FocusOut);
    // Qt buttons already answer to Space. Return and the keypad's Enter are added here, and
    // returning true ends the handling of the key press.
    if (watched == m_copy && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_copy->click();
            return true;
        }
    }
    // Copy, with the keyboard on the block, copies its code, as the button does; no shortcut of the window
    // takes the keys first.
    if ((watched == m_copy || watched == m_scroller) &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // Accepting the ShortcutOverride makes Qt deliver the keys as an ordinary KeyPress instead
        // of running a shortcut. The copy happens only on that second event, so it is done once.
        event->accept();
        if (event->type() == QEvent::KeyPress)
            copyCode();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CodeBlockWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can make the horizontal bar appear or go, which changes the height needed.
    fitHeight();
}

void CodeBlockWidget::copyCode() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_code);
}

void CodeBlockWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const bool focused = m_scroller->hasFocus();
    // Half the pen's width, because a stroke is centred on its path: 1 for the two-pixel ring, 0.5
    // for the thin border. With less, the outer part of the line would be clipped at the widget's
    // edge.
    const qreal inset = focused ? kRingWidth / 2.0 : 0.5;
    // In a widget of 400 by 200 with an indent of 24 and a bottom margin of 16, the thin border
    // runs from 24.5 to 399.5 across and from 0.5 to 183.5 down.
    const QRectF box = QRectF(rect()).adjusted(inset + contentsMargins().left(), inset, -inset,
                                               -inset - contentsMargins().bottom());
    path.addRoundedRect(box, 8, 8);
    if (focused)
        painter.setPen(QPen(Theme::accent(palette()), kRingWidth));
    else
        painter.setPen(QPen(Theme::withAlpha(Theme::secondaryText(palette()), 0.25), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}
