#pragma once

#include "templates/MeetingNoteTemplate.h"

#include "main_window/RenameDialog.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class Alerts;
class ColumnHeader;
class QListWidget;
class QToolButton;
class TemplateListViewModel;

// The middle column of the templates section: the person's own templates ("Your Templates") above the
// built-in ones ("Talvo Templates"), and a button that starts a new template. A click selects a template; the
// context menu, F2 and Delete rename or delete one of the person's own templates (built-ins stay as they
// are). A change that cannot be stored is shown in a warning and the list stays as the files are.
class TemplateListView : public QWidget
{
    Q_OBJECT

public:
    TemplateListView(TemplateListViewModel& model, Alerts& alerts, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QToolButton* newTemplateButton() const { return m_newTemplate; }
    RenameDialog* renameDialog() const { return m_renameDialog; }
    // The template of a list row; nothing for the section headings.
    std::optional<MeetingNoteTemplate> templateAtRow(int row) const;

    void startNewTemplate();
    void startRename(const MeetingNoteTemplate& value);
    void deleteTemplate(const MeetingNoteTemplate& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void addSection(const QString& heading, const QList<MeetingNoteTemplate>& templates);
    void showContextMenu(const QPoint& position);

    TemplateListViewModel& m_model;
    Alerts& m_alerts;
    ColumnHeader* m_header = nullptr;
    QToolButton* m_newTemplate = nullptr;
    QListWidget* m_list = nullptr;
    QPointer<RenameDialog> m_renameDialog;
    QList<std::optional<MeetingNoteTemplate>> m_rows;
};
