#pragma once

#include <QWidget>

// A condition and whether it is met: the title, then a green check or a red cross.
class StatusRow : public QWidget
{
    Q_OBJECT

public:
    StatusRow(const QString& title, bool status, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    bool status() const { return m_status; }
    QString symbolName() const;

private:
    QString m_title;
    bool m_status;
};
