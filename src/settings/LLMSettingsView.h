#pragma once

#include "settings/LocalModelService.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <optional>

class LocalModelTestPanel;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class SettingsCard;
class ToggleSwitch;
class UserDefaults;

// The local language-model settings: switching the model server on and off, the default model for new
// chats, the downloaded models (select, delete), the recommended models to download with live progress, a
// test prompt and the latest process output.
class LLMSettingsView : public QWidget
{
    Q_OBJECT

public:
    struct AvailableModel
    {
        QString displayName;
        QString id;
        QString downloadSize; // as the model library lists it, e.g. "4.1 GB"
    };
    static const QList<AvailableModel>& availableModels();
    // The list as the page shows it: without the server's column header "NAME".
    static QStringList shownModels(const QStringList& downloaded);

    LLMSettingsView(LocalModelService& service, UserDefaults& defaults, QWidget* parent = nullptr);

    // The page's handlers, also driven directly by tests.
    void setLocalLLMEnabled(bool on);
    void onPreferLocalLLMChange(bool on);
    void selectDownloadedModel(const QString& name);
    void confirmDeleteModel(const QString& name);
    void deleteModel(const QString& name);
    void downloadSelectedModels();
    void refreshOnShow();

    std::optional<QString> downloadError() const { return m_downloadError; }
    std::optional<QString> selectedDownloadedModel() const { return m_selectedDownloadedModel; }
    QStringList selectedModels() const;
    bool isStartingServer() const { return m_startingServer; }
    std::optional<QString> serverError() const { return m_serverError; }

    ToggleSwitch* enableSwitch() const { return m_enableSwitch; }
    ToggleSwitch* preferSwitch() const { return m_preferSwitch; }
    QComboBox* defaultModelPicker() const { return m_defaultPicker; }
    QPushButton* downloadButton() const { return m_downloadButton; }
    QCheckBox* modelCheckBox(const QString& id) const { return m_checkBoxes.value(id); }
    // Whether a model of the list is among the downloaded ones ("llama3.2" is "llama3.2:latest").
    static bool isDownloaded(const QString& id, const QStringList& downloaded);
    QProgressBar* progressBar(const QString& id) const { return m_progressBars.value(id); }
    QList<QPushButton*> modelChips() const { return m_chips; }
    // The row of downloaded models, which scrolls sideways when they do not all fit.
    QScrollArea* downloadedStrip() const { return m_strip; }
    QPushButton* deleteButton(const QString& name) const { return m_deleteButtons.value(name); }
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* selectedModelLabel() const { return m_selectedLabel; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QLabel* disabledNote() const { return m_disabledNote; }
    QPlainTextEdit* processLog() const { return m_processLog; }
    LocalModelTestPanel* testPanel() const { return m_testPanel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool localEnabled() const;
    QString firstListedModel() const;
    void onDefaultsChanged(const QString& key);
    void onModelsChanged();
    void rebuildDownloadedStrip();
    // Colours the chips for the palette and the selection.
    void styleChips();
    void rebuildDefaultPicker();
    void downloadNext(QStringList remaining);
    void refreshState();
    void refreshDownloadState();

    LocalModelService& m_service;
    UserDefaults& m_defaults;

    QSet<QString> m_selectedModels;
    std::optional<QString> m_downloadError;
    std::optional<QString> m_selectedDownloadedModel;
    QSet<QString> m_deletingModels;
    bool m_downloadRunInProgress = false;
    bool m_startingServer = false;
    std::optional<QString> m_serverError;
    // A deleted model that was the default: the next list picks a new default.
    bool m_defaultWasDeleted = false;

    ToggleSwitch* m_enableSwitch = nullptr;
    ToggleSwitch* m_preferSwitch = nullptr;
    QLabel* m_cpuIcon = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_serverStatus = nullptr;
    QWidget* m_defaultUseBlock = nullptr;
    QLabel* m_starIcon = nullptr;
    QWidget* m_defaultRow = nullptr;
    QComboBox* m_defaultPicker = nullptr;
    QWidget* m_downloadedBlock = nullptr;
    QHBoxLayout* m_chipsLayout = nullptr;
    QScrollArea* m_strip = nullptr;
    QLabel* m_selectedLabel = nullptr;
    QList<QPushButton*> m_chips;
    QHash<QString, QPushButton*> m_deleteButtons;
    QHash<QString, QCheckBox*> m_checkBoxes;
    QHash<QString, QProgressBar*> m_progressBars;
    QWidget* m_testSection = nullptr;
    LocalModelTestPanel* m_testPanel = nullptr;
    QPlainTextEdit* m_processLog = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QLabel* m_errorLabel = nullptr;
    QLabel* m_disabledNote = nullptr;
};
