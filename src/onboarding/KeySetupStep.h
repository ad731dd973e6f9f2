#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class StepHeader;
class UserDefaults;

// The wizard's key set-up page. X11 never reports the fn key, so another key plays it (Right Control unless
// the person picks another); the page names that key wherever it speaks of fn, and "Choose Another Key"
// takes the next key pressed as the new one. Keys that type text or that other shortcuts need are refused.
// "I've Configured the ... Key" emits continueRequested().
class KeySetupStep : public QWidget
{
    Q_OBJECT

public:
    explicit KeySetupStep(UserDefaults& defaults, QWidget* parent = nullptr);
    ~KeySetupStep() override;

    void setStepNumber(int step, int totalSteps);

    // The key that plays fn now, as the person calls it ("Right Control").
    QString keyName() const;
    bool isChoosingKey() const { return m_choosing; }
    void chooseAnotherKey();
    void cancelChoosing();
    // The refusal of the last key pressed while choosing (empty when it was taken).
    QString problem() const;
    // The line under the buttons on what the key does.
    QString keyUseText() const;

    StepHeader* header() const { return m_header; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* confirmButton() const { return m_confirm; }

Q_SIGNALS:
    void continueRequested();
    // The person picked a new key (its key-symbol name, as stored).
    void keyChosen(const QString& name);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void takeKey(const QKeyEvent& event);
    void refreshTexts();
    void rebuildHeaderAndRows();

    UserDefaults& m_defaults;
    bool m_choosing = false;
    int m_step = 5;
    int m_totalSteps = 6;
    QString m_shownKey;
    QVBoxLayout* m_headerLayout = nullptr;
    QVBoxLayout* m_rowLayout = nullptr;
    QWidget* m_benefits = nullptr;
    StepHeader* m_header = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_body = nullptr;
    QLabel* m_caption = nullptr;
    QList<QWidget*> m_rows;
    QLabel* m_problem = nullptr;
    QWidget* m_problemRow = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_confirm = nullptr;
};
