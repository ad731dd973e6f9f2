/*
 * Shows the signed-in account and two dictation figures, and keeps them current through signals.
 * The constructor builds the labels without their final texts, connects the account signals to
 * refreshAccount() and the speed signals to refreshStats(), then runs both once, so the first
 * display and later updates take the same path. A StatCard keeps no copy of its texts: value and
 * remark are read back from its labels, and the getters of the page pass them on. Formatting lies
 * in speedText() and multiplierText(), and refreshStats() judges the pace by the formatted
 * multiplier, not the raw one.
 */
#include "settings/SettingsOverview.h"

#include "account/AuthenticationManager.h"
#include "notifications/NotificationCenter.h"
#include "settings/SettingsStyle.h"
#include "settings/SpeedMetricsManager.h"
#include "ui/ElidedLabel.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/StackingRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using SettingsStyle::TextStyle;

// Without trendUp no arrow is made and the remark has the whole row; true gives a green arrow
// pointing up, false a red one pointing down. The arrow is made only here, so setTrend() changes
// the words but never the direction.
StatCard::StatCard(const QString& title, const QString& value, const QString& trend,
                   std::optional<bool> trendUp, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->addWidget(SettingsStyle::label(title, TextStyle::headline, this, true));
    m_value = SettingsStyle::label(value, TextStyle::title, this);
    m_value->setFont(Fonts::system(36, QFont::Bold));
    // A figure such as "142 WPM" does not say what it measures, so assistive tools get the heading
    // as the label's name.
    m_value->setAccessibleName(title);
    layout->addWidget(m_value);
    auto* trendRow = new QHBoxLayout;
    if (trendUp) {
        const QColor colour = Theme::named(*trendUp ? Theme::Named::Green : Theme::Named::Red, palette());
        trendRow->addWidget(SettingsStyle::symbol(*trendUp ? QStringLiteral("arrow.up.right")
                                                           : QStringLiteral("arrow.down.right"),
                                                  12, colour, this));
    }
    m_trend = SettingsStyle::label(trend, TextStyle::caption, this, true);
    // The remark wraps inside a narrow card, and its stretch of 1 gives it the width an arrow
    // leaves.
    m_trend->setWordWrap(true);
    trendRow->addWidget(m_trend, 1);
    layout->addLayout(trendRow);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString StatCard::value() const
{
    return m_value->text();
}

void StatCard::setValue(const QString& value)
{
    m_value->setText(value);
}

QString StatCard::trend() const
{
    return m_trend->text();
}

void StatCard::setTrend(const QString& trend)
{
    m_trend->setText(trend);
}

void StatCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The palette is read at each paint rather than stored, so the fill takes the new colour when
    // the palette changes.
    painter.setBrush(Theme::withAlpha(Theme::secondaryText(palette()), 0.1));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

SettingsOverview::SettingsOverview(AuthenticationManager& auth, SpeedMetricsManager& speedMetrics,
                                   NotificationCenter& notifications, QWidget* parent)
    : QWidget(parent)
    , m_auth(auth)
    , m_speed(speedMetrics)
    , m_notifications(notifications)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(32, 32, 32, 32);
    page->setSpacing(32);

    auto* account = new QVBoxLayout;
    account->setSpacing(16);
    // The Sign Out button goes under the name on a pane too narrow for both side by side.
    auto* top = new StackingRow(16, this);
    // The greeting and the name share one widget, so the row moves them as a unit when it stacks.
    auto* greetingBlock = new QWidget(top);
    auto* greeting = new QVBoxLayout(greetingBlock);
    greeting->setContentsMargins(0, 0, 0, 0);
    greeting->setSpacing(8);
    // The greeting in the title size without the page titles' weight, the name larger and bold under it.
    QLabel* welcome = SettingsStyle::label(tr("Welcome back,"), TextStyle::title, this, true);
    // The font is copied from the label instead of built anew, so a change to the title size in
    // SettingsStyle reaches the greeting too.
    QFont plainTitle = welcome->font();
    plainTitle.setWeight(QFont::Normal);
    welcome->setFont(plainTitle);
    greeting->addWidget(welcome);
    // A long name goes on to a second line on a narrow pane, and is shortened there with "…" (whole in its
    // tooltip) rather than push the page sideways: a single long word would.
    m_name = new ElidedLabel(QString(), this);
    m_name->setFont(Fonts::system(32, QFont::Bold));
    m_name->setMaximumLines(2);
    greeting->addWidget(m_name);
    top->addWidget(greetingBlock, 1);
    const QColor red = Theme::named(Theme::Named::Red, palette());
    m_signOut = new QPushButton(tr("Sign Out"), this);
    m_signOut->setIcon(Icons::symbol(QStringLiteral("rectangle.portrait.and.arrow.right"), red));
    m_signOut->setLayoutDirection(Qt::RightToLeft); // the symbol after the text
    m_signOut->setAccessibleName(tr("Sign Out"));
    m_signOut->setCursor(Qt::PointingHandCursor);
    // Signing out asks nothing, so Return in a field never reaches it as a window's default.
    m_signOut->setAutoDefault(false);
    m_signOut->setFont(Fonts::system(10));
    // The background is written as #AARRGGBB, because the plain name() would drop the alpha and
    // give an opaque fill.
    m_signOut->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background-color: %2; border: none; "
                       "border-radius: 4px; padding: 4px 8px; }")
            .arg(red.name(), Theme::withAlpha(Theme::secondaryText(palette()), 0.05).name(QColor::HexArgb)));
    // The notification is posted before signOut() is called, the same order as on the general
    // settings page. The labels are not touched here: they change when the manager signals the new
    // state.
    connect(m_signOut, &QPushButton::clicked, this, [this] {
        m_notifications.post(AuthenticationManager::userDidLogout);
        m_auth.signOut();
    });
    top->addWidget(m_signOut, 0, Qt::AlignLeft | Qt::AlignVCenter);
    account->addWidget(top);

    auto* emailPill = new SettingsCard(0.1, 6, this);
    auto* emailLayout = new QHBoxLayout(emailPill);
    emailLayout->setContentsMargins(8, 8, 8, 8);
    emailLayout->setSpacing(8);
    emailLayout->addWidget(
        SettingsStyle::symbol(QStringLiteral("envelope"), 14, Theme::secondaryText(palette()), emailPill));
    m_email = SettingsStyle::label(QString(), TextStyle::body, emailPill, true);
    // The address can be selected with the mouse, and so copied.
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    emailLayout->addWidget(m_email);
    auto* emailRow = new QHBoxLayout;
    emailRow->addWidget(emailPill);
    // The stretch takes the spare width, so the pill is only as wide as the address needs instead
    // of spanning the page.
    emailRow->addStretch(1);
    account->addLayout(emailRow);
    page->addLayout(account);

    // The two cards stand one under the other on a pane too narrow for both.
    auto* stats = new StackingRow(24, this);
    // The value stays empty until refreshStats() runs at the end of the constructor, which also
    // sets the remark again. std::nullopt leaves out the arrow.
    m_speedCard =
        new StatCard(tr("Talvo Speed"), QString(), tr("Keep up the great pace! 🚀"), std::nullopt, this);
    m_multiplierCard =
        new StatCard(tr("Speed Increase"), QString(), tr("vs. typing at 55 WPM ⚡️"), std::nullopt, this);
    stats->addWidget(m_speedCard, 1);
    stats->addWidget(m_multiplierCard, 1);
    page->addWidget(stats);
    page->addStretch(1);

    // refreshAccount() reads the manager afresh each time, so it does not matter which of the two
    // signals comes first or whether both arrive for one change.
    connect(&m_auth, &AuthenticationManager::isAuthenticatedChanged, this, &SettingsOverview::refreshAccount);
    connect(&m_auth, &AuthenticationManager::currentUserChanged, this, &SettingsOverview::refreshAccount);
    // Both signals run the full refresh because the cards depend on each other: the speed decides
    // whether a multiplier is shown at all, and the multiplier decides the remark under the speed.
    connect(&m_speed, &SpeedMetricsManager::speakingWPMChanged, this, &SettingsOverview::refreshStats);
    connect(&m_speed, &SpeedMetricsManager::efficiencyMultiplierChanged, this,
            &SettingsOverview::refreshStats);
    refreshAccount();
    refreshStats();
}

// The fraction is cut off, not rounded: 142.9 gives "142 WPM".
QString SettingsOverview::speedText(double speakingWPM)
{
    return QString::number(qint64(std::trunc(speakingWPM))) + QStringLiteral(" WPM");
}

// One decimal, rounded: 2.34 gives "2.3x". refreshStats() drops the last character and parses the
// rest, so the suffix has to stay one character long.
QString SettingsOverview::multiplierText(double multiplier)
{
    return QString::asprintf("%.1fx", multiplier);
}

// Gives the whole name, even while the label shows it shortened.
QString SettingsOverview::shownName() const
{
    return m_name->fullText();
}

QString SettingsOverview::shownEmail() const
{
    return m_email->text();
}

QString SettingsOverview::speedValue() const
{
    return m_speedCard->value();
}

QString SettingsOverview::multiplierValue() const
{
    return m_multiplierCard->value();
}

// Both labels are written on every call, with general texts when there is no user, so nothing of
// an earlier account stays on the page.
void SettingsOverview::refreshAccount()
{
    const auto& user = m_auth.currentUser();
    m_name->setFullText(user ? user->username : tr("User"));
    m_email->setText(user ? user->email : tr("Not available"));
}

QString SettingsOverview::speedRemark() const
{
    return m_speedCard->trend();
}

QString SettingsOverview::multiplierRemark() const
{
    return m_multiplierCard->trend();
}

// Either path sets the value and the remark of both cards, so no text of the other state is left
// over. The condition is written as a negated "greater than", which sends NaN down the first path
// together with zero and negative speeds.
void SettingsOverview::refreshStats()
{
    // Someone who has never dictated has no speed yet: "0 WPM" and "1.0x" would be figures about nothing.
    if (!(m_speed.speakingWPM() > 0.0)) {
        const QString none = QStringLiteral("–");
        m_speedCard->setValue(none);
        m_speedCard->setTrend(tr("Dictate a few sentences to see your speaking speed."));
        m_multiplierCard->setValue(none);
        m_multiplierCard->setTrend(tr("Your gain over typing at 55 WPM appears after your first dictation."));
        return;
    }
    m_speedCard->setValue(speedText(m_speed.speakingWPM()));
    // Praise only for a speed at least that of typing, as the card beside it shows it (0.96 reads "1.0x").
    const QString multiplier = multiplierText(m_speed.efficiencyMultiplier());
    // 0.96 is formatted as "1.0x", parsed back as 1.0 and earns the praise; 0.94 becomes "0.9x"
    // and gets the neutral remark. Comparing the raw 0.96 would put the neutral remark beside a
    // card reading "1.0x".
    const bool atLeastTyping = multiplier.chopped(1).toDouble() >= 1.0;
    m_speedCard->setTrend(atLeastTyping ? tr("Keep up the great pace! 🚀")
                                        : tr("Your speaking speed while dictating."));
    m_multiplierCard->setValue(multiplier);
    m_multiplierCard->setTrend(tr("vs. typing at 55 WPM ⚡️"));
}
