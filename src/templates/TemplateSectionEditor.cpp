/*
 * Shows a template's sections as a column of rows, either read-only or with controls to add, edit,
 * delete, reorder and save. The section list is the state that counts: changes go into it first,
 * found by id, then the rows are rebuilt or merely placed anew, and sectionsChanged tells the
 * owner. Typed text goes into the list without touching the rows. A drag runs from startDrag
 * through the drag runner to endSectionDrag, reordering the list on the way. Saving is only
 * requested by signal, and the two show methods replace the list without emitting.
 */
#include "templates/TemplateSectionEditor.h"

#include "templates/TemplateSectionRow.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/PaletteFollower.h"
#include "ui/Theme.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TemplateSectionEditor::TemplateSectionEditor(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* heading = new QLabel(tr("Sections"), this);
    heading->setFont(Fonts::system(QApplication::font().pointSizeF() + 1, QFont::DemiBold));
    layout->addWidget(heading);

    // Rows get a layout of their own, so they can come and go without disturbing the heading above
    // or the footer below.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(12);
    layout->addLayout(m_rowsLayout);

    m_editFooter = new QWidget(this);
    auto* footer = new QVBoxLayout(m_editFooter);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    m_addButton = new QPushButton(Icons::symbol(QStringLiteral("plus")), tr("Add Section"), m_editFooter);
    m_addButton->setAccessibleName(tr("Add Section"));
    footer->addSpacing(8);
    footer->addWidget(m_addButton, 0, Qt::AlignLeft);
    footer->addSpacing(8 + 20 + 16);
    m_saveButton = new QPushButton(tr("Save"), m_editFooter);
    m_saveButton->setAccessibleName(tr("Save Template"));
    m_saveButton->setDefault(true);
    m_saveButton->setMinimumHeight(40);
    QFont saveFont = m_saveButton->font();
    saveFont.setWeight(QFont::Medium);
    m_saveButton->setFont(saveFont);
    PaletteFollower::follow(m_saveButton, [this] {
        const QPalette scheme = Theme::applicationPalette();
        const QColor accent = Theme::accent(scheme);
        const QColor quiet = Theme::secondaryText(scheme);
        // The sheet holds the colours as fixed text, so it has to be written again when the
        // palette changes. HexArgb keeps the alpha that a plain name() drops; without it the 0.18
        // background would turn opaque.
        m_saveButton->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; "
                           "padding: 12px; }"
                           "QPushButton:pressed { background: %2; }"
                           "QPushButton:disabled { background: %3; color: %4; }")
                // Greyed in the page's own colours: a pale accent reads as a live button on a dark page.
                .arg(accent.name(), accent.darker(120).name(),
                     Theme::withAlpha(quiet, 0.18).name(QColor::HexArgb), quiet.name(QColor::HexArgb)));
    });
    footer->addWidget(m_saveButton);
    m_saveHint = new QLabel(m_editFooter);
    m_saveHint->setObjectName(QStringLiteral("saveHint"));
    m_saveHint->setWordWrap(true);
    m_saveHint->setAlignment(Qt::AlignHCenter);
    m_saveHint->setForegroundRole(QPalette::PlaceholderText);
    m_saveHint->setContentsMargins(0, 6, 0, 0);
    m_saveHint->hide();
    footer->addWidget(m_saveHint);
    footer->addSpacing(20);
    layout->addWidget(m_editFooter);
    m_editFooter->hide();

    connect(m_addButton, &QPushButton::clicked, this, [this] {
        addSection();
        // The new section's title is typed next: the keyboard goes there, not back to the button, whose Space
        // would add another section for every space typed.
        if (TemplateSectionRow* row = m_sections.isEmpty() ? nullptr : m_rows.value(m_sections.last().id))
            row->titleField()->setFocus(Qt::OtherFocusReason);
    });
    connect(m_saveButton, &QPushButton::clicked, this, &TemplateSectionEditor::saveRequested);

    // exec returns only when the drag has ended, by a drop or otherwise, which startDrag relies on
    // to clean up right after the call.
    m_dragRunner = [](TemplateSectionRow* row, const QString& payload) {
        auto* drag = new QDrag(row);
        auto* data = new QMimeData;
        data->setText(payload);
        drag->setMimeData(data);
        const QPixmap picture = row->grab();
        // At most 360 pixels wide: a picture of 900 shrinks to 360 with its height in proportion,
        // one of 300 keeps its size.
        drag->setPixmap(picture.scaledToWidth(std::min(picture.width(), 360), Qt::SmoothTransformation));
        drag->exec(Qt::MoveAction);
    };
}

void TemplateSectionEditor::showEditable(const QList<TemplateSection>& sections)
{
    // Compared before both members are overwritten. If the owner hands back the list it was just
    // told of, the rows stay, and with them the keyboard focus and the cursor. Coming from the
    // stored view always rebuilds, because a row gets its editable state when it is made.
    const bool same = m_editable && sections == m_sections;
    m_editable = true;
    m_sections = sections;
    m_editFooter->show();
    if (!same)
        rebuildRows();
}

void TemplateSectionEditor::showStored(const QList<TemplateSection>& sections)
{
    m_editable = false;
    m_sections = sections;
    m_editFooter->hide();
    rebuildRows();
}

void TemplateSectionEditor::setSaveEnabled(bool enabled, const QString& missing)
{
    m_saveButton->setEnabled(enabled);
    m_saveHint->setText(missing);
    // The hint needs both a disabled button and a reason to give. Once saving is enabled, the
    // accessible description is cleared too, even if `missing` still has text.
    m_saveHint->setVisible(!enabled && !missing.isEmpty());
    m_saveButton->setAccessibleDescription(enabled ? QString() : missing);
}

QList<TemplateSectionRow*> TemplateSectionEditor::rows() const
{
    // Walks the section list, not m_rows, which is looked up by id, so the result comes in display
    // order.
    QList<TemplateSectionRow*> result;
    for (const TemplateSection& section : m_sections) {
        if (TemplateSectionRow* row = m_rows.value(section.id))
            result.append(row);
    }
    return result;
}

void TemplateSectionEditor::addSection()
{
    if (!m_editable)
        return;
    // Appended at the end, where the add button's handler looks for the row to focus. The fresh id
    // tells this empty section from other empty ones.
    m_sections.append(TemplateSection::make(QString()));
    rebuildRows();
    Q_EMIT sectionsChanged();
}

void TemplateSectionEditor::deleteSection(const QUuid& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    m_sections.removeAt(index);
    rebuildRows();
    Q_EMIT sectionsChanged();
}

void TemplateSectionEditor::beginSectionDrag(const QUuid& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    // A copy, of which only the id is used later, so the section can change its place during the
    // drag.
    m_draggedSection = m_sections[index];
    updateMarks();
}

void TemplateSectionEditor::dragEnteredRow(const QUuid& target)
{
    // Moving rows during a drag can bring the dragged row itself under the pointer; entering it
    // changes nothing.
    if (!m_draggedSection || m_draggedSection->id == target)
        return;
    const qsizetype from = indexOf(m_draggedSection->id);
    const qsizetype to = indexOf(target);
    if (from < 0 || to < 0)
        return;
    // The order changes while the drag is still running, so a drop has nothing left to move.
    moveSection(m_sections, from, to);
    placeRows();
    Q_EMIT sectionsChanged();
}

void TemplateSectionEditor::endSectionDrag()
{
    // Can run twice for one drag, from a row's dropped signal and again from startDrag; the second
    // call finds nothing to clear.
    m_draggedSection.reset();
    updateMarks();
}

void TemplateSectionEditor::moveSectionBy(const QUuid& id, int step)
{
    const qsizetype from = indexOf(id);
    const qsizetype to = from + step;
    // `from` needs its own test: an unknown id gives -1, and with a step of 1 `to` would be 0,
    // which looks like a valid place. Moving the first row up or the last one down is ignored
    // without a signal.
    if (!m_editable || from < 0 || to < 0 || to >= m_sections.size())
        return;
    moveSection(m_sections, from, to);
    placeRows();
    Q_EMIT sectionsChanged();
}

void TemplateSectionEditor::moveSection(QList<TemplateSection>& sections, qsizetype from, qsizetype to)
{
    // QList::move needs both indexes in range. `to` is where the section ends up: in A, B, C,
    // moving 0 to 2 gives B, C, A, and moving 2 to 0 gives C, A, B.
    if (from < 0 || to < 0 || from >= sections.size() || to >= sections.size() || from == to)
        return;
    sections.move(from, to);
}

void TemplateSectionEditor::startDrag(const QUuid& id)
{
    TemplateSectionRow* row = m_rows.value(id);
    if (!row || !m_editable)
        return;
    // Has to come before the runner, since dragEnteredRow ignores every row until a dragged
    // section is set.
    beginSectionDrag(id);
    m_dragRunner(row, id.toString(QUuid::WithoutBraces).toUpper());
    // Dropped on a row or released anywhere else: the row is restored either way.
    endSectionDrag();
}

void TemplateSectionEditor::rebuildRows()
{
    // The call may come from a signal of one of these rows, as deleteRequested does, so the row
    // must outlive it. It leaves the layout and the screen now and is deleted later, from the
    // event loop.
    for (TemplateSectionRow* row : std::as_const(m_rows)) {
        m_rowsLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    for (const TemplateSection& section : std::as_const(m_sections)) {
        auto* row = new TemplateSectionRow(section, m_editable, this);
        m_rows.insert(section.id, row);
        // Read-only rows stay unconnected, so nothing they emit can change the list.
        if (m_editable) {
            connect(row, &TemplateSectionRow::titleEdited, this,
                    [this](const QUuid& id, const QString& title) {
                        // The index is looked up when the signal arrives, as one captured here
                        // would be wrong after a move or delete.
                        if (const qsizetype index = indexOf(id); index >= 0) {
                            m_sections[index].title = title;
                            Q_EMIT sectionsChanged();
                        }
                    });
            connect(row, &TemplateSectionRow::descriptionEdited, this,
                    [this](const QUuid& id, const QString& description) {
                        if (const qsizetype index = indexOf(id); index >= 0) {
                            m_sections[index].description = description;
                            Q_EMIT sectionsChanged();
                        }
                    });
            connect(row, &TemplateSectionRow::deleteRequested, this, &TemplateSectionEditor::deleteSection);
            connect(row, &TemplateSectionRow::moveRequested, this, &TemplateSectionEditor::moveSectionBy);
            connect(row, &TemplateSectionRow::dragRequested, this, &TemplateSectionEditor::startDrag);
            connect(row, &TemplateSectionRow::dragEntered, this, &TemplateSectionEditor::dragEnteredRow);
            connect(row, &TemplateSectionRow::dropped, this, [this] { endSectionDrag(); });
        }
    }
    placeRows();
    // New rows know nothing of a drag in progress, so the mark is set on them again.
    updateMarks();
}

void TemplateSectionEditor::placeRows()
{
    // The same row widgets in the new order: a row being dragged keeps living while the order changes.
    for (TemplateSectionRow* row : std::as_const(m_rows))
        m_rowsLayout->removeWidget(row);
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        // Used without a null check: rebuildRows made a row for each section, and adding or
        // deleting a section goes through it before coming here.
        TemplateSectionRow* row = m_rows.value(m_sections[i].id);
        m_rowsLayout->addWidget(row);
        row->show();
        // The first row cannot go up and the last cannot go down; a single row has both actions
        // disabled.
        if (row->moveUpAction()) {
            row->moveUpAction()->setEnabled(i > 0);
            row->moveDownAction()->setEnabled(i + 1 < m_sections.size());
        }
    }
    // The keyboard follows the rows in their new order.
    QWidget* previous = nullptr;
    for (const TemplateSection& section : std::as_const(m_sections)) {
        TemplateSectionRow* row = m_rows.value(section.id);
        if (!row->titleField())
            continue;
        // Links title, description and delete button within a row, then that button to the next
        // row's title; the last one leads to the add button. If no row has a title field,
        // `previous` stays null and the tab order is left alone.
        if (previous)
            setTabOrder(previous, row->titleField());
        setTabOrder(row->titleField(), row->descriptionField());
        setTabOrder(row->descriptionField(), row->deleteButton());
        previous = row->deleteButton();
    }
    if (previous)
        setTabOrder(previous, m_addButton);
}

void TemplateSectionEditor::updateMarks()
{
    // Goes over every row, so setting the mark on one also takes it off the others, and without a
    // dragged section all are unmarked.
    for (TemplateSectionRow* row : std::as_const(m_rows))
        row->setMarked(m_draggedSection && row->sectionId() == m_draggedSection->id);
}

qsizetype TemplateSectionEditor::indexOf(const QUuid& id) const
{
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].id == id)
            return i;
    }
    // Callers test for this -1 before using the result as an index.
    return -1;
}
