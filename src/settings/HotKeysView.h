#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class HotkeyConfigRow;
class HotkeyManager;
class QPushButton;
class QVBoxLayout;

// The hotkey settings: the Chat Input hotkey, a divider, the transcription hotkeys, then "Reset to Defaults"
// and "Add New Hotkey". The page holds no hotkey logic: it shows the manager's list and calls its operations.
// A recording started here ends when the page is hidden or goes away.
class HotKeysView : public QWidget
{
    Q_OBJECT

public:
    explicit HotKeysView(HotkeyManager& manager, QWidget* parent = nullptr);
    ~HotKeysView() override;

    QList<HotkeyConfigRow*> rows() const;
    QPushButton* resetButton() const { return m_resetButton; }
    QPushButton* addButton() const { return m_addButton; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    // Learning takes the whole keyboard, so it never outlives the page that shows "Record Shortcut".
    void endLearningShownHere();

    HotkeyManager& m_manager;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QList<QPointer<HotkeyConfigRow>> m_rows;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_addButton = nullptr;
};
