#pragma once

#include <QWidget>

class QLabel;

// The face of the recording card while nobody is signed in.
class HUDAuthView : public QWidget
{
    Q_OBJECT

public:
    explicit HUDAuthView(QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    QString symbolName() const;

private:
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_subtitle;
};
