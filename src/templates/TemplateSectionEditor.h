#pragma once

#include "templates/TemplateSection.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class TemplateSectionRow;

// The "Sections" block of the template page. In edit mode it edits the page's working list of sections:
// titles and descriptions, adding, deleting and reordering by dragging a row over another (the order changes
// live as the pointer enters each row) or from the keyboard (Alt+Up, Alt+Down). In view mode it shows a
// stored template's sections read-only. The Save button at its end is the page's.
class TemplateSectionEditor : public QWidget
{
    Q_OBJECT

public:
    explicit TemplateSectionEditor(QWidget* parent = nullptr);

    // Edit mode over the working list (kept as it is when the list is the same one).
    void showEditable(const QList<TemplateSection>& sections);
    // View mode: the stored sections, read-only.
    void showStored(const QList<TemplateSection>& sections);
    bool isEditable() const { return m_editable; }

    const QList<TemplateSection>& sections() const { return m_sections; }
    const std::optional<TemplateSection>& draggedSection() const { return m_draggedSection; }
    // Save is pressed only when the template is whole; `missing` says, under the button, what it still needs.
    void setSaveEnabled(bool enabled, const QString& missing = {});

    void addSection();
    void deleteSection(const QUuid& id);
    // Marks the section as dragged; the drag itself runs on the row.
    void beginSectionDrag(const QUuid& id);
    // The pointer of a text drag entered the row of `target`: the dragged section takes its place.
    void dragEnteredRow(const QUuid& target);
    // A drop landed on a row, or the drag ended anywhere: the mark is cleared and the row looks as before.
    void endSectionDrag();

    // Moves the section one place up (step -1) or down (+1), as the keyboard does; the keyboard stays in it.
    void moveSectionBy(const QUuid& id, int step);
    // Moves one element as a drag does: to just after `to` when moving down, to `to` when moving up.
    static void moveSection(QList<TemplateSection>& sections, qsizetype from, qsizetype to);

    QList<TemplateSectionRow*> rows() const;
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QLabel* saveHint() const { return m_saveHint; }

    // Runs the drag of a row; tests replace it, since a real drag needs a pointer.
    using DragRunner = std::function<void(TemplateSectionRow* row, const QString& payload)>;
    void setDragRunner(DragRunner runner) { m_dragRunner = std::move(runner); }

Q_SIGNALS:
    void sectionsChanged();
    void saveRequested();

private:
    void rebuildRows();
    void placeRows();
    void updateMarks();
    void startDrag(const QUuid& id);
    qsizetype indexOf(const QUuid& id) const;

    bool m_editable = false;
    QList<TemplateSection> m_sections;
    std::optional<TemplateSection> m_draggedSection;
    QHash<QUuid, TemplateSectionRow*> m_rows;
    QVBoxLayout* m_rowsLayout = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QLabel* m_saveHint = nullptr;
    QWidget* m_editFooter = nullptr;
    DragRunner m_dragRunner;
};
