/*
 * Builds one transcript row from a message and keeps it in step when the message changes. build()
 * makes the widgets that suit the role, and fillContent() then fills them; setMessage() repeats
 * only the filling unless role or model kind changed. An image arrives in two stages: showImage()
 * reads its size and shows a grey placeholder, then a worker's scaled picture is swapped in by
 * showDecodedImage(). m_showsImage links the parts: it decides whether the text is treated as a
 * caption and whether the image counts towards the width that fitUserBubble() gives the bubble.
 */
#include "chat_ui/MessageView.h"

#include "chat_ui/MarkdownView.h"
#include "ui/Theme.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>
#include <QtConcurrent>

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

// Bounding the target by the size itself keeps small images from being enlarged: 600 x 400 becomes
// 300 x 200, while 100 x 50 stays as it is.
QSize fittedSize(const QSize& size)
{
    return size.scaled(QSize(kMaxImageSide, kMaxImageSide).boundedTo(size), Qt::KeepAspectRatio);
}

// Painted on a worker: decoding a photo of millions of pixels takes far longer than a frame.
QImage roundedImage(const QByteArray& data)
{
    QImage image;
    // A null image is the failure signal that showDecodedImage() checks for.
    if (!image.loadFromData(data) || image.isNull())
        return {};
    const QSize fitted = fittedSize(image.size());
    QImage result(fitted, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the corners outside the clip are never painted,
    // so they must be cleared first.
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
    // Connected before fillContent(), which may already start a decode.
    connect(&m_decoding, &QFutureWatcherBase::finished, this, &MessageView::showDecodedImage);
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
    connect(m_markdown, &MarkdownView::tabStopsChanged, this, &MessageView::tabStopsChanged);
    // Set while the view has no text yet, so the theme costs no extra rendering.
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
    // m_message is already the new one here, because build() reads the role and model from it.
    if (!sameShape) {
        // A role or model change moves the row's parts; rebuild it (rare: streaming keeps both).
        qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        // A widget accepts no second layout while it has one, so the old one must go before
        // build() installs its own. Clearing m_showsImage below keeps showImage() from returning
        // early and leaving the new image label empty.
        delete layout();
        m_tag = nullptr;
        m_showsImage = false;
        build();
    }
    fillContent();
}

void MessageView::fillContent()
{
    // Goes first because it settles m_showsImage, which the following lines depend on.
    showImage();
    // An image caption keeps the text's own code style; only the text branch gets code-block widgets.
    m_markdown->setCodeBlocksAsWidgets(!m_showsImage);
    m_markdown->setMarkdown(m_message.content);
    m_markdown->setVisible(!m_showsImage || !m_message.content.isEmpty());
    // Comes after setVisible(), since a hidden caption counts as no width.
    fitUserBubble();
    setAccessibleName(isUserMessage() ? tr("Your message") : tr("Answer"));
    setAccessibleDescription(m_message.content.left(200));
}

void MessageView::showImage()
{
    const QByteArray data = m_message.messageType == MessageType::Image && m_message.imageData
                                ? *m_message.imageData
                                : QByteArray();
    // Compares the buffer's address, not its bytes: copies of a QByteArray share one buffer, so
    // this costs nothing for large images. m_imageShown keeps that buffer alive, so its address
    // cannot be reused for other data.
    if (m_showsImage && data.constData() == m_imageShown.constData() && data.size() == m_imageShown.size())
        return;
    // Only the header is read here: the row takes its final size at once, and the picture follows.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = data.isEmpty() ? QSize() : reader.size();
    m_showsImage = size.isValid() && !size.isEmpty() && reader.canRead();
    m_imageShown = m_showsImage ? data : QByteArray();
    if (!m_showsImage) {
        m_decodingImage = false;
        // Drops a decode still under way, so its picture cannot appear in a row that now shows
        // only text.
        m_decoding.setFuture({});
        m_image->clear();
        m_image->hide();
        return;
    }
    // Has the size the decoded picture will have, so the row does not jump when it arrives.
    QPixmap place(fittedSize(size));
    place.fill(Theme::withAlpha(Theme::named(Theme::Named::Gray, palette()), 0.2));
    m_image->setPixmap(place);
    m_image->setAccessibleName(tr("Attached image"));
    m_image->show();
    m_decodingImage = true;
    // The worker holds its own reference to the data and never touches the row, so the row may be
    // deleted meanwhile. A newer future replaces the old one in the watcher, and the older result
    // is then ignored.
    m_decoding.setFuture(QtConcurrent::run([data] { return roundedImage(data); }));
}

void MessageView::showDecodedImage()
{
    // A finished signal may also come from an empty or cancelled future, which has no result to
    // read.
    if (!m_decodingImage || !m_decoding.future().isValid() || m_decoding.future().resultCount() == 0)
        return;
    m_decodingImage = false;
    const QImage image = m_decoding.future().result();
    if (image.isNull()) {
        // The header was good, the rest of the data not.
        m_showsImage = false;
        m_imageShown.clear();
        m_image->clear();
        m_image->hide();
        // The text is no longer a caption, so it returns to the form fillContent() gives a message
        // without an image.
        m_markdown->setCodeBlocksAsWidgets(true);
        m_markdown->setMarkdown(m_message.content);
        m_markdown->setVisible(true);
        fitUserBubble();
        return;
    }
    m_image->setPixmap(QPixmap::fromImage(image));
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
    // 16 is the row's left and right margins together. A row 816 wide allows a bubble of 680; a
    // very narrow row still gets 80.
    const int available = std::max(80, int((width() - 16) * 0.85));
    // isHidden, not isVisible: a row laid out before it is first shown (a message just added) is not yet
    // visible, and measuring its text as nothing would leave the bubble a sliver wide.
    int natural = m_markdown->isHidden() ? 0 : m_markdown->naturalWidth();
    if (m_showsImage)
        natural = std::max(natural, m_image->pixmap().width());
    // QWIDGETSIZE_MAX means the text holds a code block, which takes all the available width.
    // Otherwise, with 680 available, text 200 wide gives 226 and text 900 wide is held to 680 and
    // wraps.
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
    // The bubble is a direct child of the row, so its geometry is already in the coordinates
    // painted in here.
    painter.drawRoundedRect(QRectF(m_bubble->geometry()), 12, 12);
}
