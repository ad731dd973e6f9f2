#include "settings/SignInView.h"

#include "account/AuthenticationManager.h"
#include "settings/SettingsStyle.h"
#include "ui/Fonts.h"
#include "ui/PaletteFollower.h"
#include "ui/Theme.h"
#include "web_auth/UrlOpener.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A neutral sign-in mark: a ring with a letter, in grey. No provider artwork is copied.
QIcon providerMark()
{
    constexpr int size = 18;
    constexpr qreal ratio = 2.0;
    QPixmap pixmap(int(size * ratio), int(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor grey(0x5f, 0x63, 0x68);
    painter.setPen(QPen(grey, 1.6));
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    QFont font = Fonts::system(8, QFont::Bold);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("G"));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

const QUrl SignInView::privacyPolicyUrl{QStringLiteral(TALVO_PRIVACY_POLICY_URL)};

SignInView::SignInView(AuthenticationManager& authManager, UrlOpener& opener, QWidget* parent)
    : QWidget(parent)
    , m_authManager(authManager)
    , m_opener(opener)
{
    setAutoFillBackground(true);
    PaletteFollower::follow(this, [this] {
        QPalette background = palette();
        background.setColor(QPalette::Window, Theme::windowBackground());
        setPalette(background);
    });

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    m_topSpace = new QWidget(this);
    m_topSpace->setFixedHeight(0);
    page->addWidget(m_topSpace);

    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("column"));
    column->setMaximumWidth(columnMaximumWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    auto* title = new QLabel(tr("Get started with Talvo"), column);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Fonts::system(24, QFont::Bold));
    rows->addWidget(title);
    rows->addSpacing(10);

    // What Talvo is, for someone who has just installed it, and what the one button below does.
    auto* about = new QLabel(tr("Talvo types what you say into any app, and helps you with notes, meetings "
                                "and chat."),
                             column);
    about->setObjectName(QStringLiteral("about"));
    about->setWordWrap(true);
    about->setFont(Fonts::system(13, QFont::Normal));
    rows->addWidget(about);
    rows->addSpacing(10);
    auto* subtitle = new QLabel(tr("Sign in with your Google account to start."), column);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setWordWrap(true);
    subtitle->setFont(Fonts::system(13, QFont::Normal));
    // The grey of secondary texts: the named grey reads at less than 3:1 on a light window. Worked out again
    // when the desktop switches between light and dark.
    SettingsStyle::setTextColour(subtitle, &Theme::secondaryText);
    rows->addWidget(subtitle);
    rows->addSpacing(30);

    m_googleButton = new QPushButton(providerMark(), tr("Continue with Google"), column);
    m_googleButton->setObjectName(QStringLiteral("googleButton"));
    m_googleButton->setIconSize(QSize(18, 18));
    m_googleButton->setFont(Fonts::system(14, QFont::Medium));
    m_googleButton->setCursor(Qt::PointingHandCursor);
    m_googleButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; color: black; border: 1px solid rgba(128, 128, 128, 0.2);"
        " border-radius: 8px; padding: 12px 16px; }"
        "QPushButton:disabled { color: rgba(0, 0, 0, 0.35); }"
        "QPushButton:focus { border: 1px solid rgba(10, 132, 255, 0.6); }"));
    connect(m_googleButton, &QPushButton::clicked, this,
            [this] { m_authManager.signInWithGoogle(window()); });
    // Outside a dialog a push button takes Return only as an auto-default one.
    m_googleButton->setAutoDefault(true);
    rows->addWidget(m_googleButton);
    rows->addSpacing(10);
    // The page's one action takes the keyboard focus: Space or Return starts the sign-in.
    m_googleButton->setFocus();

    auto* terms = new QHBoxLayout;
    terms->setSpacing(0);
    auto* prefix = new QLabel(tr("By signing up you agree to our "), column);
    prefix->setObjectName(QStringLiteral("termsPrefix"));
    QFont caption = Fonts::system(10, QFont::Normal);
    prefix->setFont(caption);
    SettingsStyle::setTextColour(prefix, &Theme::secondaryText);
    m_termsLink = new QPushButton(tr("terms and conditions"), column);
    m_termsLink->setObjectName(QStringLiteral("termsLink"));
    m_termsLink->setFlat(true);
    m_termsLink->setAutoDefault(true); // Return opens it, as Space does
    m_termsLink->setFocusPolicy(Qt::StrongFocus);
    m_termsLink->setAccessibleName(tr("terms and conditions"));
    m_termsLink->setAccessibleDescription(tr("Opens the privacy policy and terms in your browser"));
    m_termsLink->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; }"
                       "QPushButton:focus { border-bottom: 1px solid palette(highlight); }"));
    caption.setBold(true);
    m_termsLink->setFont(caption);
    m_termsLink->setCursor(Qt::PointingHandCursor);
    m_termsLink->installEventFilter(this);
    connect(m_termsLink, &QPushButton::clicked, this, &SignInView::openPrivacyPolicy);
    terms->addWidget(prefix);
    terms->addWidget(m_termsLink);
    terms->addStretch(1);
    rows->addLayout(terms);
    rows->addSpacing(20);

    // While the browser is open: what to do next, or why the sign-in could not start.
    m_status = new QLabel(column);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setFont(Fonts::system(11, QFont::Normal));
    rows->addWidget(m_status);
    m_cancelButton = new QPushButton(tr("Cancel"), column);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setFlat(true);
    connect(m_cancelButton, &QPushButton::clicked, &m_authManager, &AuthenticationManager::cancelSignIn);
    rows->addWidget(m_cancelButton, 0, Qt::AlignLeft);

    // The column grows up to its maximum width; what is left is shared by both sides, so it stays centred.
    auto* centre = new QHBoxLayout;
    centre->setContentsMargins(columnInset, 0, columnInset, 0);
    centre->addStretch(1);
    centre->addWidget(column, 1000);
    centre->addStretch(1);
    page->addLayout(centre);
    page->addStretch(1);

    connect(&m_authManager, &AuthenticationManager::isAuthenticatedChanged, this, &SignInView::updateState);
    connect(&m_authManager, &AuthenticationManager::isSignInPendingChanged, this, &SignInView::updateState);
    connect(&m_authManager, &AuthenticationManager::signInErrorChanged, this, &SignInView::updateState);
    setHovering(false);
    updateState();
    // The link's and the status line's colours are set with their states: set again in the new scheme when
    // the desktop switches.
    PaletteFollower::onChange(this, [this] {
        setHovering(m_isHovering);
        updateState();
    });
}

void SignInView::updateState()
{
    m_googleButton->setEnabled(!m_authManager.isAuthenticated());
    const QString error = m_authManager.signInError();
    const bool pending = m_authManager.isSignInPending() && !m_authManager.isAuthenticated();
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText,
                     error.isEmpty() ? Theme::secondaryText() : Theme::named(Theme::Named::Red));
    m_status->setPalette(palette);
    m_status->setText(!error.isEmpty() ? error
                      : pending        ? tr("Continue in your browser. Talvo finishes the sign-in when the "
                                                   "browser hands it back.")
                                       : QString());
    m_status->setVisible(!m_status->text().isEmpty());
    m_cancelButton->setVisible(pending);
}

void SignInView::setHovering(bool hovering)
{
    const bool changed = m_isHovering != hovering;
    m_isHovering = hovering;
    QFont font = m_termsLink->font();
    font.setUnderline(hovering);
    m_termsLink->setFont(font);
    QPalette palette = m_termsLink->palette();
    const QColor colour = hovering ? Theme::named(Theme::Named::Blue) : Theme::primaryText();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    m_termsLink->setPalette(palette);
    if (changed)
        Q_EMIT isHoveringChanged(hovering);
}

void SignInView::openPrivacyPolicy()
{
    // The link reads "terms and conditions" and opens the privacy policy, which holds the terms as well.
    if (privacyPolicyUrl.isValid())
        m_opener.open(privacyPolicyUrl);
}

bool SignInView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_termsLink) {
        switch (event->type()) {
        case QEvent::Enter:
            setHovering(true);
            break;
        case QEvent::Leave:
            setHovering(false);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SignInView::resizeEvent(QResizeEvent* event)
{
    // The content starts one fifth of the way down, whatever the height.
    m_topSpace->setFixedHeight(int(height() * 0.2));
    QWidget::resizeEvent(event);
}
