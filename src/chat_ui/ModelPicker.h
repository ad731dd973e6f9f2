#pragma once

#include <QFrame>
#include <QStringList>

#include <optional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The popup of the composer's model indicator: a greyed "Cloud AI" row marked "Coming Soon" that cannot be
// picked, then the downloaded local models with a check mark on the one in use, or a hint to download one.
// The models scroll in a list of limited height, so that a long list never runs off the screen.
class ModelPicker : public QFrame
{
    Q_OBJECT

public:
    ModelPicker(bool isHybridChat, QWidget* parent = nullptr);

    // The list as the model server prints it: a header entry "NAME" never becomes a row.
    void setModels(const QStringList& downloadedModels, bool usingLocal,
                   const std::optional<QString>& selected);
    QStringList modelRows() const { return m_rows; }
    bool showsDownloadHint() const { return m_hint; }
    // The scrolling list of the models; none while the download hint is shown.
    QScrollArea* modelList() const { return m_list; }
    // The most the list of models grows before it scrolls.
    int listMaximumHeight() const { return m_hybrid ? 300 : 250; }

Q_SIGNALS:
    void modelChosen(const QString& name);
    // "Open LLM Settings" under the download hint was pressed; the picker has closed.
    void settingsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    // Up and Down (Home, End) move between the models, Return picks one.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusRow(QPushButton* row);
    QPushButton* addCloudRow(bool withSymbol);
    void addDownloadHint();

    bool m_hybrid = true;
    QStringList m_rows;
    QList<QPushButton*> m_rowButtons;
    bool m_hint = false;
    QPushButton* m_settingsButton = nullptr;
    QVBoxLayout* m_content = nullptr;
    QScrollArea* m_list = nullptr;
};
