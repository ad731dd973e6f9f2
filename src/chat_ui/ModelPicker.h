#pragma once

#include <QFrame>
#include <QStringList>

#include <optional>

class QVBoxLayout;

// The popup of the composer's model indicator: a "Cloud AI" row (not available yet), then the downloaded
// local models with a check mark on the one in use, or a hint to download one.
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

Q_SIGNALS:
    void modelChosen(const QString& name);

private:
    bool m_hybrid = true;
    QStringList m_rows;
    bool m_hint = false;
    QVBoxLayout* m_content = nullptr;
};
