#pragma once

#include "templates/MeetingNoteTemplate.h"

#include "main_window/ListColumn.h"
#include "main_window/RenameDialog.h"

#include <optional>

class Alerts;
class Notice;
class QLabel;
class QListWidget;
class QToolButton;
class TemplateListViewModel;

// The middle column of the templates section: the person's own templates ("Your Templates") above the
// built-in ones ("Talvo Templates"), and a button that starts a new template. A click selects a template; the
// context menu, F2 and Delete rename or delete one of the person's own templates (built-ins stay as they
// are); the Delete key asks first, the menu's Delete does not. A change that cannot be stored is shown in a
// warning and the list stays as the files are.
class TemplateListView : public ListColumn
{
    Q_OBJECT

public:
    TemplateListView(TemplateListViewModel& model, Alerts& alerts, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    // Says which template files could not be read; hidden when every file was.
    QLabel* problemLabel() const { return m_problem; }
    Notice* notice() const { return m_notice; }
    QToolButton* newTemplateButton() const { return m_newTemplate; }
    // The template of a list row; nothing for the section headings.
    std::optional<MeetingNoteTemplate> templateAtRow(int row) const;

    void startNewTemplate();
    void startRename(const MeetingNoteTemplate& value);
    void deleteTemplate(const MeetingNoteTemplate& value);

protected:
    void showEvent(QShowEvent* event) override;
    bool hasRowActions(int row) const override;
    QString itemAtRow(int row) const override;
    void renameItem(const QString& id) override;
    void deleteItem(const QString& id) override;
    QString deletedRowName(int row) const override;

private:
    void showLoadProblems();
    void rebuild();
    void addSection(const QString& heading, const QList<MeetingNoteTemplate>& templates);
    // The person's own template of that id, as listed now.
    std::optional<MeetingNoteTemplate> userTemplate(const QString& id) const;

    TemplateListViewModel& m_model;
    Alerts& m_alerts;
    QToolButton* m_newTemplate = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_problem = nullptr;
    Notice* m_notice = nullptr;
    QList<std::optional<MeetingNoteTemplate>> m_rows;
};
