#pragma once

#include <QWidget>

#include <optional>

class AuthenticationManager;
class ElidedLabel;
class NotificationCenter;
class QLabel;
class QPushButton;
class SpeedMetricsManager;

// One figure of the overview: a heading, the value, and a remark with an optional direction arrow.
class StatCard : public QWidget
{
    Q_OBJECT

public:
    StatCard(const QString& title, const QString& value, const QString& trend, std::optional<bool> trendUp,
             QWidget* parent = nullptr);

    QString value() const;
    void setValue(const QString& value);
    QString trend() const;
    void setTrend(const QString& trend);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_value = nullptr;
    QLabel* m_trend = nullptr;
};

// The first settings page: a greeting with the account's name and e-mail address, "Sign Out", and the
// dictation speed with its gain over typing.
class SettingsOverview : public QWidget
{
    Q_OBJECT

public:
    SettingsOverview(AuthenticationManager& auth, SpeedMetricsManager& speedMetrics,
                     NotificationCenter& notifications, QWidget* parent = nullptr);

    static QString speedText(double speakingWPM);
    static QString multiplierText(double multiplier);

    QString shownName() const;
    QString shownEmail() const;
    QString speedValue() const;
    QString multiplierValue() const;
    QString speedRemark() const;
    QString multiplierRemark() const;
    QPushButton* signOutButton() const { return m_signOut; }

private:
    void refreshAccount();
    void refreshStats();

    AuthenticationManager& m_auth;
    SpeedMetricsManager& m_speed;
    NotificationCenter& m_notifications;
    ElidedLabel* m_name = nullptr;
    QLabel* m_email = nullptr;
    QPushButton* m_signOut = nullptr;
    StatCard* m_speedCard = nullptr;
    StatCard* m_multiplierCard = nullptr;
};
