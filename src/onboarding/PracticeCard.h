#pragma once

#include "chat_ui/ChatUiContext.h"

#include <QList>
#include <QWidget>

class ChatInputView;
class QLabel;
class QVBoxLayout;
class StepInstructionView;
class UserDefaults;

// Beside the practice pages: "Try it out!", three numbered instructions for push-to-talk or hands-free, and
// a message field to dictate into, with a bobbing arrow pointing at it. The field is the chat composer, but
// sending from it only empties it: no chat is made and nothing leaves the wizard. One card serves both
// practice steps, so text left on the first is still there on the second.
class PracticeCard : public QWidget
{
    Q_OBJECT

public:
    enum class Mode
    {
        pushToTalk,
        handsFree
    };

    PracticeCard(const ChatUiContext& chat, UserDefaults& defaults, QWidget* parent = nullptr);

    void setMode(Mode mode);
    Mode mode() const { return m_mode; }

    // The practice text, which nothing else reads.
    QString demoMessage() const;
    QStringList instructions() const;
    ChatInputView* field() const { return m_field; }
    QWidget* arrow() const { return m_arrow; }

private:
    void rebuildInstructions();

    UserDefaults& m_defaults;
    Mode m_mode = Mode::pushToTalk;
    QVBoxLayout* m_instructionLayout = nullptr;
    QList<StepInstructionView*> m_rows;
    ChatInputView* m_field = nullptr;
    QWidget* m_arrow = nullptr;
};
