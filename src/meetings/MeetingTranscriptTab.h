#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;

// The Transcript tab of a meeting note: the transcript as it grows while a meeting records (the view keeps
// its scroll position as text arrives), and an editor for it on request. Edits stay a working copy until
// "Save"; passages that arrive while the editor is open are kept after the edited text.
class MeetingTranscriptTab : public QWidget
{
    Q_OBJECT

public:
    explicit MeetingTranscriptTab(QWidget* parent = nullptr);

    // The transcript shown; the working copy of an open editor is left alone.
    void setTranscriptContent(const QString& text);
    QString transcriptContent() const { return m_transcriptContent; }
    bool isEditing() const { return m_isEditing; }
    QString editedTranscript() const;
    // The open editor holds text other than the transcript it opened with.
    bool hasChanges() const;

    void beginEdit();
    void cancelEdit();
    void saveEdit();

    QPlainTextEdit* view() const { return m_view; }
    QPlainTextEdit* editor() const { return m_editor; }
    QToolButton* editButton() const { return m_editButton; }
    QToolButton* saveButton() const { return m_saveButton; }
    QToolButton* cancelButton() const { return m_cancelButton; }
    QLabel* placeholder() const { return m_placeholder; }

Q_SIGNALS:
    // "Save" with the whole new transcript: the edited text, then the passages that arrived meanwhile.
    void transcriptSaved(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void applyLook();

    QString m_transcriptContent;
    // The transcript when the editor opened: what arrived after it is not in the working copy.
    QString m_editBase;
    bool m_isEditing = false;
    QLabel* m_heading = nullptr;
    QToolButton* m_editButton = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_placeholder = nullptr;
    QPlainTextEdit* m_view = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QToolButton* m_cancelButton = nullptr;
    QToolButton* m_saveButton = nullptr;
};
