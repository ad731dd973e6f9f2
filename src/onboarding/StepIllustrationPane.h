#pragma once

#include "chat_ui/ChatUiContext.h"

#include <QWidget>

class PracticeCard;
class PrivacyPanel;
class QLabel;
class QStackedLayout;
class UserDefaults;

// The wizard's right-hand pane: for the step shown on the left, the privacy panel (speech-model download),
// a picture of the setting concerned (microphone, accessibility, the key that plays fn), the practice card
// (push-to-talk and hands-free), or "Screenshot Placeholder" for any other step. Painted in light grey.
class StepIllustrationPane : public QWidget
{
    Q_OBJECT

public:
    enum class Content
    {
        privacyPanel,
        picture,
        practiceCard,
        placeholder
    };
    Q_ENUM(Content)

    StepIllustrationPane(const ChatUiContext& chat, UserDefaults& defaults, QWidget* parent = nullptr);

    void setStep(int step);
    int step() const { return m_step; }

    Content content() const { return m_content; }
    // The resource of the picture shown (":/onboarding/mic_setup.svg"), empty unless a picture is shown.
    QString picture() const;
    // The picture's SVG as drawn (its key cap written, its colours those of the scheme).
    QByteArray shownPicture() const;
    // What the key picture's lit key reads for the key stored to play fn ("Control_R" reads "ctrl").
    static QString keyCap(const QString& storedKey);
    // Each is made when its step is first shown: null before.
    PrivacyPanel* privacyPanel() const { return m_privacy; }
    PracticeCard* practiceCard() const { return m_practice; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChatUiContext m_chat;
    UserDefaults& m_defaults;
    int m_step = 0;
    Content m_content = Content::placeholder;
    QStackedLayout* m_stack = nullptr;
    PrivacyPanel* m_privacy = nullptr;
    QWidget* m_picture = nullptr;
    PracticeCard* m_practice = nullptr;
    QLabel* m_placeholder = nullptr;
};
