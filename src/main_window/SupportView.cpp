#include "main_window/SupportView.h"

#include "main_window/ColumnHeader.h"
#include "main_window/HoverCardButton.h"
#include "pasteboard/Pasteboard.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "web_auth/UrlOpener.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A 40 px round badge with the card's symbol.
class Badge : public QWidget
{
public:
    Badge(const QString& symbol, Theme::Named colour, QWidget* parent)
        : QWidget(parent)
        , m_symbol(symbol)
        , m_colour(colour)
    {
        setFixedSize(40, 40);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = Theme::named(m_colour, palette());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withAlpha(colour, 0.1));
        painter.drawEllipse(rect());
        const QPixmap pixmap = Icons::pixmap(m_symbol, QSize(18, 18), colour, devicePixelRatioF());
        painter.drawPixmap(QRect(QPoint(11, 11), QSize(18, 18)), pixmap);
    }

private:
    QString m_symbol;
    Theme::Named m_colour;
};

QLabel* text(const QString& content, QFont font, QWidget* parent, const QColor& colour = {})
{
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    return label;
}

// The badge and the two texts of a card.
QHBoxLayout* infoBlock(const QString& symbol, Theme::Named colour, QLabel* headline, QLabel* body,
                       QWidget* parent)
{
    auto* block = new QHBoxLayout;
    block->setSpacing(12);
    block->addWidget(new Badge(symbol, colour, parent));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(headline);
    texts->addWidget(body);
    block->addLayout(texts);
    return block;
}

// A rounded card behind the response time.
class Card : public QFrame
{
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withAlpha(Theme::secondaryText(palette()), 0.1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
};

} // namespace

SupportView::SupportView(UrlOpener& opener, Pasteboard& pasteboard, QWidget* parent)
    : QWidget(parent)
    , m_opener(opener)
    , m_pasteboard(pasteboard)
{
    setAccessibleName(tr("Support & Feedback"));
    const QPalette pal = palette();
    const QColor secondary = Theme::secondaryText(pal);
    const QColor blue = Theme::named(Theme::Named::Blue, pal);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(text(tr("Support & Feedback"), Fonts::system(22, QFont::Bold), this));
    header->addWidget(text(tr("We'd love to hear from you!"), Fonts::system(12), this, secondary));
    layout->addLayout(header);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);

    m_contactCard = new HoverCardButton(this);
    m_contactCard->setAccessibleName(tr("Direct Contact %1").arg(supportEmail));
    m_contactCard->setToolTip(tr("Write to %1").arg(supportEmail));
    auto* contact = new QHBoxLayout(m_contactCard);
    contact->setContentsMargins(12, 12, 12, 12);
    contact->setSpacing(12);
    contact->addLayout(
        infoBlock(QStringLiteral("envelope"), Theme::Named::Blue,
                  text(tr("Direct Contact"), Fonts::system(13, QFont::DemiBold), m_contactCard),
                  text(supportEmail, Fonts::system(13), m_contactCard, blue), m_contactCard));
    contact->addStretch(1);
    m_copy = new QPushButton(Icons::symbol(QStringLiteral("doc.on.doc"), blue), tr("Copy"), m_contactCard);
    m_copy->setToolTip(tr("Copy email address"));
    m_copy->setAccessibleName(tr("Copy email address"));
    m_copy->setFlat(true);
    m_copy->setCursor(Qt::PointingHandCursor);
    m_copy->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px;"
                       " padding: 6px 12px; font-weight: 500; }")
            .arg(blue.name(), Theme::withAlpha(blue, 0.1).name(QColor::HexArgb)));
    contact->addWidget(m_copy);
    cards->addWidget(m_contactCard, 1);

    auto* response = new Card(this);
    auto* responseLayout = new QHBoxLayout(response);
    responseLayout->setContentsMargins(12, 12, 12, 12);
    responseLayout->addLayout(
        infoBlock(QStringLiteral("clock"), Theme::Named::Green,
                  text(tr("Response Time"), Fonts::system(13, QFont::DemiBold), response),
                  text(tr("24 Hours"), Fonts::system(13), response, secondary), response));
    responseLayout->addStretch(1);
    cards->addWidget(response, 1);
    layout->addLayout(cards);

    auto* divider = ColumnHeader::divider(this);
    layout->addWidget(divider);

    auto* feedback = new QVBoxLayout;
    feedback->setSpacing(12);
    feedback->addWidget(text(tr("Send Feedback"), Fonts::system(13, QFont::DemiBold), this));
    feedback->addWidget(
        text(tr("Your feedback helps us improve Talvo for everyone"), Fonts::system(12), this, secondary));
    m_editor = new QPlainTextEdit(this);
    m_editor->setFixedHeight(100);
    m_editor->setAccessibleName(tr("Feedback"));
    m_editor->setTabChangesFocus(true);
    feedback->addWidget(m_editor);
    auto* sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    m_send = new QPushButton(Icons::symbol(QStringLiteral("paperplane.fill"), Qt::white), tr("Send Feedback"),
                             this);
    m_send->setAccessibleName(tr("Send Feedback"));
    m_send->setDefault(true);
    sendRow->addWidget(m_send);
    feedback->addLayout(sendRow);
    layout->addLayout(feedback);
    layout->addStretch(1);

    const auto updateSend = [this] {
        m_send->setEnabled(!m_editor->toPlainText().trimmed().isEmpty());
    };
    connect(m_editor, &QPlainTextEdit::textChanged, this, updateSend);
    updateSend();
    connect(m_contactCard, &QAbstractButton::clicked, this, &SupportView::openContact);
    connect(m_copy, &QPushButton::clicked, this, &SupportView::copyAddress);
    connect(m_send, &QPushButton::clicked, this, &SupportView::sendFeedback);
}

QString SupportView::feedbackText() const
{
    return m_editor->toPlainText();
}

QByteArray SupportView::encodeMailValue(const QString& text)
{
    // Letters, digits and -._~ stay as they are by default; these sub-delimiters are safe in a mail header
    // value.
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!$'()*+,;:@"));
}

QByteArray SupportView::feedbackMailUrl(const QString& feedbackText)
{
    return QByteArrayLiteral("mailto:") + supportEmail.toUtf8() +
           QByteArrayLiteral("?subject=Talvo%20Feedback&body=") + encodeMailValue(feedbackText);
}

void SupportView::openContact()
{
    const QUrl url(QStringLiteral("mailto:") + supportEmail);
    if (url.isValid())
        m_opener.open(url);
}

void SupportView::copyAddress()
{
    m_pasteboard.clear();
    ClipboardSnapshot snapshot;
    snapshot.formats.append({QStringLiteral("text/plain"), supportEmail.toUtf8()});
    m_pasteboard.restore(snapshot);
}

void SupportView::sendFeedback()
{
    if (m_editor->toPlainText().trimmed().isEmpty())
        return;
    const QUrl url = QUrl::fromEncoded(feedbackMailUrl(m_editor->toPlainText()), QUrl::StrictMode);
    if (url.isValid())
        m_opener.open(url);
}
