#pragma once

#include "settings/LocalModelService.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// "Test Model": sends one prompt to the selected downloaded model and shows the answer as it grows. Stop ends
// the model program; nothing of a stopped run reaches the page afterwards.
class LocalModelTestPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr double temperature = 0.7;
    static constexpr int maxTokens = 500;

    LocalModelTestPanel(LocalModelService& service, QWidget* parent = nullptr);
    ~LocalModelTestPanel() override;

    void setModel(const QString& model);
    void setLocalModelsEnabled(bool enabled);

    bool isRunningInference() const { return m_run != nullptr; }
    QString response() const { return m_response; }
    QLineEdit* promptField() const { return m_prompt; }
    QPushButton* runButton() const { return m_runButton; }
    QPushButton* stopButton() const { return m_stopButton; }

    void runInference();
    void stopInference();

private:
    void setResponse(const QString& text);
    void updateControls();

    LocalModelService& m_service;
    QString m_model;
    bool m_enabled = true;
    QString m_response;
    std::unique_ptr<LocalModelService::Run> m_run;
    quint64 m_generation = 0;
    QLineEdit* m_prompt = nullptr;
    QPushButton* m_runButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QWidget* m_responseBlock = nullptr;
    QPlainTextEdit* m_responseView = nullptr;
};
