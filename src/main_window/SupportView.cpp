/*
 * Builds the support page: a card that starts a mail to the support address, a button that copies
 * the address, and a feedback editor whose text is sent as the body of a mail. Nothing is mailed
 * from here; openContact and sendFeedback each build a mailto URL, hand it to the opener and pass
 * its answer to showMailOutcome, which shows a message below the editor. Labels and fields with a
 * palette colour are registered with PaletteFollower, so that they are coloured again when the
 * scheme changes.
 */
#include "main_window/SupportView.h"

#include "main_window/ColumnHeader.h"
#include "main_window/HoverCardButton.h"
#include "pasteboard/Pasteboard.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/PaletteFollower.h"
#include "ui/StackingRow.h"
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
        // A click on the badge goes to the card button beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Looked up at each paint, so the badge has the colour of the current palette without a
        // follower.
        const QColor colour = Theme::named(m_colour, palette());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withAlpha(colour, 0.1));
        painter.drawEllipse(rect());
        const QPixmap pixmap = Icons::pixmap(m_symbol, QSize(18, 18), colour, devicePixelRatioF());
        // The symbol is centred: (40 - 18) / 2 = 11 on each side.
        painter.drawPixmap(QRect(QPoint(11, 11), QSize(18, 18)), pixmap);
    }

private:
    QString m_symbol;
    Theme::Named m_colour;
};

// Gives the blue the signature that text() expects of a colour function, which Theme::named with
// its extra argument does not have.
QColor blueText(const QPalette& palette)
{
    return Theme::named(Theme::Named::Blue, palette);
}

// A style sheet, as a palette colour is lost when an ancestor's style sheet polishes the label again.
void setSheetColour(QLabel* label, const QColor& value)
{
    // The fourth value is on the 0 to 255 scale, as alpha() returns it, so translucent colours
    // keep their transparency.
    label->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);")
                             .arg(value.red())
                             .arg(value.green())
                             .arg(value.blue())
                             .arg(value.alpha()));
}

// A text in a colour of the palette, worked out again when the palette changes (light or dark).
QLabel* text(const QString& content, QFont font, QWidget* parent,
             QColor (*colour)(const QPalette& palette) = nullptr)
{
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    // Labels inside the contact card must not swallow the clicks meant for it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The function is kept and not a finished colour, so each call works from the palette of that
    // moment. Without one the label keeps the colour it inherits.
    if (colour)
        PaletteFollower::follow(
            label, [label, colour] { setSheetColour(label, colour(Theme::applicationPalette())); });
    return label;
}

// The badge and the two texts of a card.
QHBoxLayout* infoBlock(const QString& symbol, Theme::Named colour, QLabel* headline, QLabel* body,
                       QWidget* parent)
{
    // The layout is returned without an owner: the caller must install it on a widget or add it to
    // another layout, which then takes it over. The parent passed in is only for the badge; the
    // labels come with their own.
    auto* block = new QHBoxLayout;
    block->setSpacing(12);
    block->addWidget(new Badge(symbol, colour, parent));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // Centred in a card made taller by the one beside it.
    texts->addStretch();
    texts->addWidget(headline);
    texts->addWidget(body);
    texts->addStretch();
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
        // Drawn in by 1 px on each side, so that the smoothed edge is not cut off by the widget's
        // border.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
};

} // namespace

// The macro must expand to a string literal, as QStringLiteral takes nothing else.
const QString SupportView::supportEmail = QStringLiteral(TALVO_SUPPORT_EMAIL);

SupportView::SupportView(UrlOpener& opener, Pasteboard& pasteboard, QWidget* parent)
    : QWidget(parent)
    , m_opener(opener)
    , m_pasteboard(pasteboard)
{
    setAccessibleName(tr("Support & Feedback"));
    const QPalette pal = palette();
    // A pointer to the function and not its result, so that text() can ask for the colour again
    // after a palette change.
    const auto secondary = &Theme::secondaryText;
    const QColor blue = Theme::named(Theme::Named::Blue, pal);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    QLabel* title = text(tr("Support & Feedback"), Fonts::system(22, QFont::Bold), this);
    title->setWordWrap(true);
    header->addWidget(title);
    header->addWidget(text(tr("We'd love to hear from you!"), Fonts::system(12), this, secondary));
    layout->addLayout(header);

    // The two cards stand one under the other on a pane too narrow for both.
    auto* cards = new StackingRow(12, this);

    m_contactCard = new HoverCardButton(this);
    m_contactCard->setAccessibleName(tr("Direct Contact %1").arg(supportEmail));
    m_contactCard->setToolTip(tr("Write to %1").arg(supportEmail));
    // Only the horizontal policy is changed, to let the layout share out the width; the vertical
    // one stays as the button set it.
    m_contactCard->setSizePolicy(QSizePolicy::Preferred, m_contactCard->sizePolicy().verticalPolicy());
    auto* contactLayout = new QHBoxLayout(m_contactCard);
    contactLayout->setContentsMargins(12, 12, 12, 12);
    // The Copy button goes under the address on a narrow pane.
    auto* contact = new StackingRow(12, m_contactCard);
    contact->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* address = new QWidget(contact);
    // The address block lies on top of the card, which is itself the button, and leaves the mouse
    // to it.
    address->setAttribute(Qt::WA_TransparentForMouseEvents);
    QHBoxLayout* addressLayout =
        infoBlock(QStringLiteral("envelope"), Theme::Named::Blue,
                  text(tr("Direct Contact"), Fonts::system(13, QFont::DemiBold), address),
                  text(supportEmail, Fonts::system(13), address, &blueText), address);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    address->setLayout(addressLayout);
    contact->addWidget(address, 1);
    contactLayout->addWidget(contact);
    m_copy = new QPushButton(Icons::symbol(QStringLiteral("doc.on.doc"), blue), tr("Copy"), m_contactCard);
    m_copy->setToolTip(tr("Copy email address"));
    m_copy->setAccessibleName(tr("Copy email address"));
    m_copy->setFlat(true);
    m_copy->setCursor(Qt::PointingHandCursor);
    // HexArgb writes the alpha into the colour name; a plain name() would drop it and turn the 10
    // % tint into solid blue under blue text.
    m_copy->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px;"
                       " padding: 6px 12px; font-weight: 500; }")
            .arg(blue.name(), Theme::withAlpha(blue, 0.1).name(QColor::HexArgb)));
    contact->addWidget(m_copy, 0, Qt::AlignLeft | Qt::AlignVCenter);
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
    layout->addWidget(cards);

    auto* divider = ColumnHeader::divider(this);
    layout->addWidget(divider);

    auto* feedback = new QVBoxLayout;
    feedback->setSpacing(12);
    feedback->addWidget(text(tr("Send Feedback"), Fonts::system(13, QFont::DemiBold), this));
    QLabel* why =
        text(tr("Your feedback helps us improve Talvo for everyone"), Fonts::system(12), this, secondary);
    why->setWordWrap(true);
    feedback->addWidget(why);
    m_editor = new QPlainTextEdit(this);
    m_editor->setFixedHeight(100);
    m_editor->setAccessibleName(tr("Feedback"));
    // Tab moves on to the next control instead of typing a tab, so the editor can be left with the
    // keyboard.
    m_editor->setTabChangesFocus(true);
    // The style sheet below selects by this name, so its border and padding do not spread to the
    // editor's child widgets, such as the scroll bars.
    m_editor->setObjectName(QStringLiteral("feedbackEditor"));
    // A field on the text background inside a faint rounded outline, so that it can be seen on a dark page
    // too, where the style's own frame is drawn darker than the page.
    PaletteFollower::follow(m_editor, [this] {
        const QPalette scheme = Theme::applicationPalette();
        m_editor->setStyleSheet(
            QStringLiteral(
                "#feedbackEditor { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; "
                "padding: 8px; }")
                .arg(scheme.color(QPalette::Base).name(), scheme.color(QPalette::Text).name(),
                     Theme::withAlpha(Theme::secondaryText(scheme), 0.4).name(QColor::HexArgb)));
    });
    feedback->addWidget(m_editor);
    auto* sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    m_send = new QPushButton(Icons::symbol(QStringLiteral("paperplane.fill"), Qt::white), tr("Send Feedback"),
                             this);
    m_send->setAccessibleName(tr("Send Feedback"));
    m_send->setDefault(true);
    sendRow->addWidget(m_send);
    feedback->addLayout(sendRow);
    // Stays empty and hidden until showMailOutcome has something to report.
    m_mailStatus = text(QString(), Fonts::system(12), this);
    m_mailStatus->setObjectName(QStringLiteral("mailStatus"));
    // Grey, or red when no mail program could be opened, in the colours of the scheme shown.
    PaletteFollower::follow(m_mailStatus, [this] {
        const QPalette scheme = Theme::applicationPalette();
        setSheetColour(m_mailStatus,
                       m_mailFailed ? Theme::named(Theme::Named::Red, scheme) : Theme::secondaryText(scheme));
    });
    m_mailStatus->setWordWrap(true);
    m_mailStatus->hide();
    feedback->addWidget(m_mailStatus);
    layout->addLayout(feedback);
    layout->addStretch(1);

    // White space alone counts as no feedback, the same test that sendFeedback makes.
    const auto updateSend = [this] {
        m_send->setEnabled(!m_editor->toPlainText().trimmed().isEmpty());
    };
    connect(m_editor, &QPlainTextEdit::textChanged, this, updateSend);
    // No textChanged has been emitted yet, so the button's disabled start is set by hand.
    updateSend();
    connect(m_contactCard, &QAbstractButton::clicked, this, &SupportView::openContact);
    connect(m_copy, &QPushButton::clicked, this, &SupportView::copyAddress);
    connect(m_send, &QPushButton::clicked, this, &SupportView::sendFeedback);
}

QString SupportView::feedbackText() const
{
    return m_editor->toPlainText();
}

// Makes a text fit to stand as one value in a mailto query. Signs that would break the query, such
// as "&", "=", "?", "#" and "%", are encoded along with spaces, line breaks and non-ASCII letters
// in UTF-8: "a & b" becomes "a%20%26%20b". A bare "&" would end the body and start another field.
QByteArray SupportView::encodeMailValue(const QString& text)
{
    // Letters, digits and -._~ stay as they are by default; these sub-delimiters are safe in a mail header
    // value.
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!$'()*+,;:@"));
}

// The result is already percent-encoded and must be parsed as such. A text "Hi & bye" ends the URL
// with "&body=Hi%20%26%20bye", where the first "&" separates the fields and the encoded one
// belongs to the text.
QByteArray SupportView::feedbackMailUrl(const QString& feedbackText)
{
    return QByteArrayLiteral("mailto:") + supportEmail.toUtf8() +
           QByteArrayLiteral("?subject=Talvo%20Feedback&body=") + encodeMailValue(feedbackText);
}

void SupportView::openContact()
{
    // Only the address, with no subject or body; whatever is in the feedback editor is left out.
    const QUrl url(QStringLiteral("mailto:") + supportEmail);
    if (url.isValid())
        showMailOutcome(m_opener.open(url));
}

void SupportView::copyAddress()
{
    // The address is put in place as a snapshot with a single plain-text format, after the former
    // content has been cleared.
    m_pasteboard.clear();
    ClipboardSnapshot snapshot;
    snapshot.formats.append({QStringLiteral("text/plain"), supportEmail.toUtf8()});
    m_pasteboard.restore(snapshot);
}

void SupportView::sendFeedback()
{
    // Trimming serves the test alone: the mail gets the text as typed, with its outer spaces and
    // line breaks.
    if (m_editor->toPlainText().trimmed().isEmpty())
        return;
    // fromEncoded takes the percent codes as they are. StrictMode makes a malformed URL invalid
    // where the tolerant mode would try to repair it; an invalid one is not opened and leaves the
    // status message as it was.
    const QUrl url = QUrl::fromEncoded(feedbackMailUrl(m_editor->toPlainText()), QUrl::StrictMode);
    if (url.isValid())
        showMailOutcome(m_opener.open(url));
}

// Takes the opener's answer for both kinds of mail. The editor is not cleared in either case, so a
// text that found no mail program can still be copied or sent again.
void SupportView::showMailOutcome(bool handedOver)
{
    // The desktop may take the address and still have no mail program for it: the page says what to
    // expect and how to write without one.
    m_mailStatus->setText(
        handedOver ? tr("Your mail program should open with a new mail to %1. If none opens, copy the "
                        "address and write from your mail.")
                         .arg(supportEmail)
                   : tr("No mail program could be opened. Copy the address and write to %1 from your mail; "
                        "your text stays here.")
                         .arg(supportEmail));
    // Kept for the palette follower set up in the constructor, which needs the outcome to choose
    // between grey and red when the scheme changes later. The colour is also set directly here, as
    // a new outcome brings no palette change with it.
    m_mailFailed = !handedOver;
    const QPalette scheme = Theme::applicationPalette();
    setSheetColour(m_mailStatus,
                   handedOver ? Theme::secondaryText(scheme) : Theme::named(Theme::Named::Red, scheme));
    m_mailStatus->show();
}
