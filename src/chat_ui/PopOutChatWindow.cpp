#include "chat_ui/PopOutChatWindow.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QShortcut>
#include <QSizeGrip>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// The chat's name in the title bar: centred while it fits, otherwise cut at its end with "…" (a centred
// label would cut it at both ends).
class TitleLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QString shownText() const
    {
        const int room = contentsRect().width();
        return room > 0 ? fontMetrics().elidedText(text(), Qt::ElideRight, room) : text();
    }
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(contentsRect(), Qt::AlignCenter, shownText());
    }
};

QToolButton* titleButton(const QString& symbol, const QString& name, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Icons::symbol(symbol));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(PopOutChatWindow::kTitleButtonSize, PopOutChatWindow::kTitleButtonSize);
    button->setAccessibleName(name);
    button->setToolTip(tip);
    return button;
}

} // namespace

PopOutChatWindow::PopOutChatWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(400, 400);
    resize(450, 520);
    setAccessibleName(tr("Chat"));
    m_layout = new QVBoxLayout(this);
    // Room for the border, which the content would otherwise cover.
    m_layout->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
    m_layout->setSpacing(0);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setFixedHeight(40);
    auto* bar = new QHBoxLayout(m_titleBar);
    bar->setContentsMargins(10, 6, 10, 6);
    bar->setSpacing(6);
    // The window has no buttons of its own, only its two at the right end; as much room on the left keeps
    // the title in the middle of the window.
    bar->addSpacing(2 * kTitleButtonSize + bar->spacing());
    m_title = new TitleLabel(m_titleBar);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    bar->addWidget(m_title, 1);
    m_return = titleButton(QStringLiteral("arrow.uturn.backward"), tr("Return to Main App"),
                           tr("Return to Main App"), m_titleBar);
    connect(m_return, &QToolButton::clicked, this, &PopOutChatWindow::returnToMainAppRequested);
    bar->addWidget(m_return);
    m_newChat = titleButton(QStringLiteral("plus.bubble"), tr("New Chat"), tr("Create New Chat"), m_titleBar);
    connect(m_newChat, &QToolButton::clicked, this, &PopOutChatWindow::newChatRequested);
    bar->addWidget(m_newChat);
    m_layout->addWidget(m_titleBar);

    // A menu or picker open over the window takes its own Escape first.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void PopOutChatWindow::setContent(QWidget* content)
{
    content->setParent(this);
    m_layout->addWidget(content, 1);
    auto* grip = new QSizeGrip(this);
    grip->setAccessibleName(tr("Resize"));
    m_layout->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);
}

void PopOutChatWindow::setTitle(const QString& title)
{
    m_title->setText(title);
    setWindowTitle(title);
}

QString PopOutChatWindow::shownTitle() const
{
    return static_cast<const TitleLabel*>(m_title)->shownText();
}

void PopOutChatWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyCornerRadius();
}

void PopOutChatWindow::applyCornerRadius()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void PopOutChatWindow::mousePressEvent(QMouseEvent* event)
{
    // The title bar and the window's background move the window, through the window system.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PopOutChatWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, m_titleBar->geometry().bottom(), width(), m_titleBar->geometry().bottom());
    // The border along the rounded edge.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::withAlpha(Theme::secondaryText(palette()), 0.6), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), kCornerRadius - 0.5,
                            kCornerRadius - 0.5);
}
