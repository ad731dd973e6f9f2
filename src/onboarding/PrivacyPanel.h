#pragma once

#include <QWidget>

class QLabel;

// Beside the speech-model download: a carousel of privacy icons, "Privacy & Security" and a two-line note on
// where speech is processed.
class PrivacyPanel : public QWidget
{
    Q_OBJECT

public:
    explicit PrivacyPanel(QWidget* parent = nullptr);

    QString heading() const;
    QString note() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QLabel* m_heading = nullptr;
    QLabel* m_note = nullptr;
};
