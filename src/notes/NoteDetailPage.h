#pragma once

#include <QWidget>

#include <functional>

class NoteChatColumns;
class NoteChatViewModel;
class QFrame;
class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The page a note or meeting note is shown on: a toolbar row over two columns, the note column on the left
// (its owner fills it) and the note's chat column on the right, with the toggle that opens and closes the
// chat. The chat panel is built from the factory the first time the chat column is shown; while the note has
// no chat yet, a placeholder 300 wide stands in its place.
class NoteDetailPage : public QWidget
{
    Q_OBJECT

public:
    // Builds the chat panel in the chat column from the note's chat model; it may give none, and is then
    // asked again the next time the chat column is refreshed.
    using ChatPanelFactory = std::function<QWidget*(NoteChatViewModel& model, QWidget* parent)>;
    static constexpr int placeholderWidth = 300;

    // What sets one page apart from another.
    struct Options
    {
        // The room above the toolbar.
        int topMargin = 8;
        // A line between the note column and the chat column.
        bool divider = false;
        // A "Markdown Help" button after the chat toggle.
        bool helpButton = false;
    };

    NoteDetailPage(NoteChatViewModel& chatModel, ChatPanelFactory chatPanelFactory, Options options,
                   QWidget* parent);

    // Fills `view` with a stack of pages on the text background, in light and dark alike; its first page is
    // `emptyHint`, centred, shown while no note is selected.
    static QStackedWidget* fillWithPages(QWidget* view, QLabel* emptyHint);

    // Sets the toggle's tooltip and builds the chat panel when the chat column is shown without one.
    void refreshChat();

    QWidget* noteColumn() const { return m_noteColumn; }
    // The note column's layout, for the page to fill.
    QVBoxLayout* noteLayout() const { return m_noteLayout; }
    QWidget* chatArea() const { return m_chatArea; }
    QWidget* chatPanel() const { return m_chatPanel; }
    QWidget* chatPlaceholder() const { return m_chatPlaceholder; }
    QFrame* divider() const { return m_divider; }
    QToolButton* chatToggle() const { return m_chatToggle; }
    QToolButton* helpButton() const { return m_helpButton; }
    NoteChatColumns& columns() const { return *m_columns; }

Q_SIGNALS:
    // The chat column was refreshed: after a change of the columns or of the model's chat.
    void chatRefreshed();

private:
    NoteChatViewModel& m_chatModel;
    ChatPanelFactory m_chatPanelFactory;
    QToolButton* m_chatToggle = nullptr;
    QToolButton* m_helpButton = nullptr;
    QWidget* m_noteColumn = nullptr;
    QVBoxLayout* m_noteLayout = nullptr;
    QFrame* m_divider = nullptr;
    QWidget* m_chatArea = nullptr;
    QWidget* m_chatPanel = nullptr;
    QWidget* m_chatPlaceholder = nullptr;
    NoteChatColumns* m_columns = nullptr;
};
