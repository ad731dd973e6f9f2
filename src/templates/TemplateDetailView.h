#pragma once

#include "templates/MeetingNoteTemplate.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class Alerts;
class EmojiBox;
class EmojiPicker;
class NotificationCenter;
class Notice;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class TemplateListViewModel;
class TemplateSectionEditor;

// The template page beside the template list: shows the selected template, edits a working copy of its name,
// emoji, meeting context and sections, and writes a new template. It follows the list model's selection and
// creating flag and writes back only through the list model.
//
// Built-in templates are read-only: saving an edited one stores a user copy and selects it. A save that fails
// is shown to the user and the page keeps the working copy.
class TemplateDetailView : public QWidget
{
    Q_OBJECT

public:
    enum class Mode
    {
        Creating,
        Editing,
        Viewing,
        Empty
    };

    TemplateDetailView(TemplateListViewModel& model, NotificationCenter& center, Alerts& alerts,
                       QWidget* parent = nullptr);
    ~TemplateDetailView() override;

    Mode mode() const;
    bool isEditing() const { return m_isEditing; }
    // Whether the emoji of the shown template can be picked: user templates, and a new template.
    bool canEditEmoji() const;

    QString workingName() const { return m_name; }
    QString workingEmoji() const { return m_emoji; }
    QString workingContext() const { return m_context; }
    QList<TemplateSection> workingSections() const { return m_sections; }

    void startEditing();
    // "Done" or "Cancel": ends creating, else editing; saves and restores nothing.
    void finishEditing();
    void saveTemplate();

    TemplateSectionEditor* sectionEditor() const { return m_sectionEditor; }
    EmojiPicker* emojiPicker() const { return m_picker; }
    // What became of a template whose file another program changed.
    Notice* notice() const { return m_notice; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(QWidget* content);
    void buildBody(QWidget* content);
    QPlainTextEdit* createContextEditor(QWidget* parent);
    void fitContextEditor();
    // The name field's title font, made smaller (down to a floor) while the name would not fit whole.
    void fitNameField();
    void loadFrom(const MeetingNoteTemplate& value);
    // Whether the page edits the template `id` and its working copy differs from the values loaded.
    bool holdsEditsOf(const QUuid& id) const;
    // Whether `value` is the template the working copy was loaded from, given another name (and date) only.
    bool isRenameOfTheEdited(const MeetingNoteTemplate& value) const;
    void resetToBlank();
    void refresh();
    void updateSaveEnabled();
    void openPicker(EmojiBox* anchor);
    void emojiPicked(const QVariantMap& userInfo);
    void saveEmojiChange();
    void showFailure(const QString& title, const QString& message);
    void applyColours();

    TemplateListViewModel& m_model;
    NotificationCenter& m_center;
    Alerts& m_alerts;

    QString m_name;
    QString m_emoji;
    QString m_context;
    QList<TemplateSection> m_sections;
    bool m_hasInitialized = false;
    // The template whose values the working copy holds; none for a new one.
    std::optional<QUuid> m_workingCopyOf;
    // Those values as they were loaded, before any edit on the page.
    std::optional<MeetingNoteTemplate> m_editedFrom;
    // The version kept beside a changed file that the edits held here go on in, once it is selected.
    std::optional<QUuid> m_editsGoTo;
    bool m_isEditing = false;
    bool m_updatingWidgets = false;

    QScrollArea* m_scroll = nullptr;
    Notice* m_notice = nullptr;
    QWidget* m_editHeader = nullptr;
    QWidget* m_displayHeader = nullptr;
    QWidget* m_emptyHeader = nullptr;
    QWidget* m_body = nullptr;
    EmojiBox* m_editEmoji = nullptr;
    EmojiBox* m_displayEmoji = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLabel* m_copyNote = nullptr;
    QPushButton* m_doneButton = nullptr;
    QLabel* m_displayName = nullptr;
    QLabel* m_badge = nullptr;
    QPushButton* m_editButton = nullptr;
    QLabel* m_emptyHint = nullptr;
    QPlainTextEdit* m_contextEditor = nullptr;
    QLabel* m_contextText = nullptr;
    TemplateSectionEditor* m_sectionEditor = nullptr;
    EmojiPicker* m_picker = nullptr;
};
