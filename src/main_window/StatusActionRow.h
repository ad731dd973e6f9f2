#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

// A condition that is not met, in red with a warning mark, and a button that acts on it.
class StatusActionRow : public QWidget
{
    Q_OBJECT

public:
    StatusActionRow(const QString& title, const QString& actionTitle, std::function<void()> action,
                    QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QPushButton* button() const { return m_button; }

private:
    QString m_title;
    QPushButton* m_button;
    std::function<void()> m_action;
};
