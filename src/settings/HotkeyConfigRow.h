#pragma once

#include "input/HotkeyConfiguration.h"

#include <QStringList>
#include <QWidget>

class HotkeyManager;
class QGridLayout;
class QVBoxLayout;
class QLabel;
class QToolButton;
class ToggleSwitch;

// One configured hotkey: its mode menu, its key caps (or "Record Shortcut" while it is being recorded) with
// the record button, its on/off switch and its delete button. Every change goes to the manager, which applies
// its rules; the row shows what the manager then holds.
class HotkeyConfigRow : public QWidget
{
    Q_OBJECT

public:
    HotkeyConfigRow(HotkeyManager& manager, const HotkeyConfiguration& configuration,
                    QWidget* parent = nullptr);

    const HotkeyConfiguration& configuration() const { return m_configuration; }
    bool isLearning() const { return m_isLearning; }

    // The key-cap labels of a combination: modifier words in a fixed order, then the keys that are not
    // modifier keys; "Unassigned" for an empty combination.
    static QStringList displayKeys(const KeyCombo& combo);
    static bool canToggle(const HotkeyConfiguration& configuration, const QList<HotkeyConfiguration>& all);
    static bool canDelete(const HotkeyConfiguration& configuration, const QList<HotkeyConfiguration>& all);
    // Why the switch and the delete button of the only key that starts dictation are disabled.
    static QString lastDictationKeyText();

    QToolButton* modeButton() const { return m_modeButton; }
    QToolButton* recordButton() const { return m_recordButton; }
    ToggleSwitch* enabledSwitch() const { return m_switch; }
    QToolButton* deleteButton() const { return m_deleteButton; }
    QStringList shownKeyCaps() const;
    // On a page too narrow for one line, the keys go on a second line under the mode menu and the switches.
    bool takesTwoLines() const { return m_twoLines; }
    void setTwoLines(bool twoLines);
    // The width the row needs on one line.
    int oneLineWidth() const;
    QSize minimumSizeHint() const override;

    void startRecording();
    void selectAction(HotkeyAction action);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

Q_SIGNALS:
    // The delete button was pressed; the manager is asked next and decides.
    void removalRequested(const QString& id);

private:
    void placeParts(bool twoLines);
    void syncLearning();
    void rebuildShortcutBox();
    // Places the key caps (or the recording prompt) and the record button in the shortcut box: one line, or
    // on a narrow two-line row as many lines as its width needs.
    void layBoxParts();
    int boxOneLineWidth() const;

    HotkeyManager& m_manager;
    QGridLayout* m_layout = nullptr;
    bool m_twoLines = false;
    HotkeyConfiguration m_configuration;
    bool m_isLearning = false;
    bool m_boxOutOfDate = false;
    QToolButton* m_modeButton = nullptr;
    QWidget* m_shortcutBox = nullptr;
    QVBoxLayout* m_shortcutLayout = nullptr;
    QList<QWidget*> m_boxParts;
    QToolButton* m_recordButton = nullptr;
    ToggleSwitch* m_switch = nullptr;
    QToolButton* m_deleteButton = nullptr;
};
