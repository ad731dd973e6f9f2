#pragma once

#include "input/HotkeyConfiguration.h"
#include "input/KeyCombo.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class HotkeyConfigRow;
class HotkeyManager;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class TimedAnimation;

// The hotkey settings: the Chat Input hotkey, a divider, the transcription hotkeys, then "Reset to Defaults"
// and "Add New Hotkey". The page holds no hotkey logic: it shows the manager's list and calls its operations.
// A recording started here ends when the page is hidden or goes away.
class HotKeysView : public QWidget
{
    Q_OBJECT

public:
    // How long a deleted row takes to fade and close up.
    static constexpr double removalSeconds = 0.35;

    explicit HotKeysView(HotkeyManager& manager, QWidget* parent = nullptr);
    ~HotKeysView() override;

    QList<HotkeyConfigRow*> rows() const;
    QPushButton* resetButton() const { return m_resetButton; }
    QPushButton* addButton() const { return m_addButton; }
    // Says why the only key that starts dictation can be neither switched off nor deleted; hidden otherwise.
    QLabel* lastDictationKeyNote() const { return m_lastKeyNote; }

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    // The row of a configuration just deleted here stays as a picture that fades and closes up, so the rows
    // below slide into its place; the list itself is already the new one.
    QWidget* pictureOfLeavingRow(const QList<HotkeyConfiguration>& all);
    void closeUpLeavingRow(QSpacerItem* spacing, int height);
    void dropLeavingRow();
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
    QString m_removalRequestedId; // the configuration whose delete button was just pressed
    bool m_deferRebuild = false;  // hiding: changes of the list wait for the next showing
    bool m_outOfDate = false;
    QPointer<QWidget> m_leavingRow;
    QSpacerItem* m_leavingSpacing = nullptr;
    TimedAnimation* m_leavingAnimation = nullptr;
};
