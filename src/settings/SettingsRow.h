#pragma once

#include <QAbstractButton>

#include <functional>

// One settings row: an optional symbol, the title, then an optional trailing value and disclosure chevron.
// Clicking runs the action, when there is one.
class SettingsRow : public QAbstractButton
{
    Q_OBJECT

public:
    SettingsRow(const QString& icon, const QString& title, const QString& value, bool hasDisclosure,
                std::function<void()> action = {}, QWidget* parent = nullptr);

    QString value() const;
    void setValue(const QString& value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QString m_value;
    bool m_hasDisclosure;
};
