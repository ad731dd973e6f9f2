#pragma once

#include "input/KeyCombo.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class HotkeyConfigRow;
class HotkeyManager;
class QLabel;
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
    // Says why the only key that starts dictation can be neither switched off nor deleted; hidden otherwise.
    QLabel* lastDictationKeyNote() const { return m_lastKeyNote; }

protected:
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    // A page too narrow for the rows on one line drops the group icons and puts each row on two lines.
    void fitRows();
    // Learning takes the whole keyboard, so it never outlives the page that shows "Record Shortcut".
    void endLearningShownHere();
    // A lone modifier recorded here: every tap of it would act, so the person is asked first.
    void askAboutLoneModifier(const KeyCombo& combo);

    HotkeyManager& m_manager;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QList<QPointer<HotkeyConfigRow>> m_rows;
    QList<QPointer<QWidget>> m_icons;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_addButton = nullptr;
    QLabel* m_lastKeyNote = nullptr;
};
