#pragma once

#include "updates/UpdateUserDriver.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QPlainTextEdit;

// The window that offers a found update: the new version, its release notes, and Install, Remind Me Later
// and Skip This Version. Closing the window counts as Remind Me Later.
class UpdateWindow : public QWidget, public UpdateUserDriver
{
    Q_OBJECT

public:
    explicit UpdateWindow(QWidget* parent = nullptr);
    ~UpdateWindow() override;

    void showUpdateFound(const UpdateOffer& offer, std::function<void(UpdateChoice choice)> reply) override;
    void showInstallError(const QString& message) override;
    void dismissUpdate() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void answer(UpdateChoice choice);

    QLabel* m_heading;
    QLabel* m_summary;
    QPlainTextEdit* m_notes;
    QLabel* m_status;
    QPushButton* m_skip;
    QPushButton* m_later;
    QPushButton* m_install;
    std::function<void(UpdateChoice)> m_reply;
    bool m_canInstall = false;
};
