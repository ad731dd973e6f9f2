#include "chat_ui/MessageView.h"

#include "chat_ui/MarkdownView.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

constexpr int kMaxImageSide = 300;

QLabel* avatar(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("✨"), parent);
    QFont font = label->font();
    font.setPixelSize(24);
    label->setFont(font);
    label->setFixedSize(30, 30);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(QObject::tr("Assistant"));
    return label;
}

QPixmap roundedImage(const QImage& image)
{
    const QSize fitted =
        image.size().scaled(QSize(kMaxImageSide, kMaxImageSide).boundedTo(image.size()), Qt::KeepAspectRatio);
    QPixmap result(fitted);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(fitted)), 8, 8);
    painter.setClipPath(clip);
    painter.drawImage(QRect(QPoint(0, 0), fitted), image);
    return result;
}

} // namespace

MessageView::MessageView(const Message& message, QWidget* parent, const ThemeOption& themeOption)
    : QWidget(parent)
    , m_message(message)
    , m_themeOption(themeOption)
{
    build();
    fillContent();
}

QString MessageView::tagText(LLMType type)
{
    return type == LLMType::Local ? QStringLiteral("Local LLM") : QStringLiteral("Cloud AI");
}

QString MessageView::tagText() const
{
    return isUserMessage() ? QString() : tagText(m_message.llmType);
}

void MessageView::build()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_bubble = new QWidget(this);
    auto* bubbleLayout = new QVBoxLayout(m_bubble);
    bubbleLayout->setContentsMargins(12, 12, 12, 12);
    bubbleLayout->setSpacing(8);
    m_image = new QLabel(m_bubble);
    m_image->hide();
    bubbleLayout->addWidget(m_image);
    m_markdown = new MarkdownView(m_bubble);
    m_markdown->setTheme(m_themeOption.theme);
    bubbleLayout->addWidget(m_markdown);

    if (isUserMessage()) {
        // The bubble is as wide as its text, up to most of the row; resizeEvent sets the width.
        row->addStretch(1);
        column->addWidget(m_bubble);
        row->addLayout(column);
        return;
    }
    row->addWidget(avatar(this), 0, Qt::AlignTop);
    m_tag = new QLabel(tagText(), this);
    const bool local = m_message.llmType == LLMType::Local;
    const QColor colour = Theme::named(local ? Theme::Named::Green : Theme::Named::Blue, palette());
    QFont tagFont = m_tag->font();
    tagFont.setPointSize(10);
    m_tag->setFont(tagFont);
    m_tag->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: 4px; "
                                        "padding: 2px 6px; }")
                             .arg(colour.name(), Theme::withAlpha(colour, 0.1).name(QColor::HexArgb)));
    column->addWidget(m_tag, 0, Qt::AlignLeft);
    column->addWidget(m_bubble);
    row->addLayout(column, 1);
}

void MessageView::setMessage(const Message& message)
{
    const bool sameShape = message.role == m_message.role && message.llmType == m_message.llmType;
    m_message = message;
    if (!sameShape) {
        // A role or model change moves the row's parts; rebuild it (rare: streaming keeps both).
        qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        delete layout();
        m_tag = nullptr;
        build();
    }
    fillContent();
}

void MessageView::fillContent()
{
    QImage image;
    m_showsImage = m_message.messageType == MessageType::Image && m_message.imageData &&
                   image.loadFromData(*m_message.imageData) && !image.isNull();
    if (m_showsImage) {
        m_image->setPixmap(roundedImage(image));
        m_image->setAccessibleName(tr("Attached image"));
        m_image->show();
    } else {
        m_image->clear();
        m_image->hide();
    }
    // An image caption keeps the text's own code style; only the text branch gets code-block widgets.
    m_markdown->setCodeBlocksAsWidgets(!m_showsImage);
    m_markdown->setMarkdown(m_message.content);
    m_markdown->setVisible(!m_showsImage || !m_message.content.isEmpty());
    fitUserBubble();
    setAccessibleName(isUserMessage() ? tr("Your message") : tr("Answer"));
    setAccessibleDescription(m_message.content.left(200));
}

void MessageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitUserBubble();
}

void MessageView::fitUserBubble()
{
    if (!isUserMessage() || width() <= 0)
        return;
    const int padding = 24 + 2;
    const int available = std::max(80, int((width() - 16) * 0.85));
    // isHidden, not isVisible: a row laid out before it is first shown (a message just added) is not yet
    // visible, and measuring its text as nothing would leave the bubble a sliver wide.
    int natural = m_markdown->isHidden() ? 0 : m_markdown->naturalWidth();
    if (m_showsImage)
        natural = std::max(natural, m_image->pixmap().width());
    const int target = std::min(available, natural == QWIDGETSIZE_MAX ? available : natural + padding);
    if (m_bubble->width() != target)
        m_bubble->setFixedWidth(target);
}

void MessageView::paintEvent(QPaintEvent*)
{
    if (!isUserMessage())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(Theme::named(Theme::Named::Gray, palette()), 0.2));
    painter.drawRoundedRect(QRectF(m_bubble->geometry()), 12, 12);
}
