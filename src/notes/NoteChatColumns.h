#pragma once

#include <QObject>
#include <QPointer>

class NoteChatViewModel;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QToolButton;
class QWidget;

// Shares a note page's width between the note column and the chat column beside it. The chat column is
// 320 wide beside a note column of at least 420; there it slides open and fades in over 0.3 s, and slides
// away and fades out when it is closed. The note column narrows first; on a page too narrow for both the chat
// column folds away to its toggle, and the toggle then shows the chat in the note's place until it is pressed
// again, another note is shown or the page grows wide enough for both. While the model changes chats the chat
// column is dimmed to half strength.
class NoteChatColumns : public QObject
{
    Q_OBJECT

public:
    static constexpr int chatWidth = 320;
    static constexpr int slideMilliseconds = 300;
    static constexpr int leastNoteWidth = 420;

    // The page's resizes are followed; the note column, the chat column (and the divider before it, when
    // there is one) and the toggle must be children of the page.
    NoteChatColumns(QWidget& page, QWidget& noteColumn, QWidget& chatColumn, QWidget* divider,
                    QToolButton& toggle, NoteChatViewModel& model);

    // Whether a chat column fits beside a note column on a page this wide.
    static bool fitsBeside(int pageWidth);

    bool showsChat() const { return m_showsChat; }
    bool showsNote() const { return m_showsNote; }
    // The width the note column gets.
    int noteWidth() const;

    // The toggle's press: the chat column opens or closes beside the note, or in the note's place when
    // there is no room for both.
    void toggle();
    // A note is shown: it is shown, not a chat in its place.
    void showNote();
    // Applies the rule to the widgets; `changed` follows, for the page to fit its note column.
    void update();
    // How long the chat column takes to dim and come back, in milliseconds.
    void setFadeDuration(int milliseconds);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_page;
    QWidget& m_noteColumn;
    QWidget& m_chatColumn;
    QPointer<QWidget> m_divider;
    QToolButton& m_toggle;
    NoteChatViewModel& m_model;
    void fade();
    void slide(int fromWidth, int toWidth, double fromOpacity);
    void stopSlide();
    void finishSlide();

    QPropertyAnimation* m_reveal = nullptr;
    QGraphicsOpacityEffect* m_dim = nullptr;
    QPropertyAnimation* m_fade = nullptr;
    QPropertyAnimation* m_slideFade = nullptr;
    // The column is sliding away and is hidden at the end of the slide.
    bool m_hiding = false;
    // The chat was asked for on a page too narrow for both columns.
    bool m_chatInstead = false;
    bool m_showsChat = false;
    bool m_showsNote = true;
};
