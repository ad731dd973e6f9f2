#pragma once

#include "templates/TemplateSection.h"

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

// One section in the template page's "Sections" block, on a rounded grey card. Editable rows have a title
// field, a description field and a delete button, start a drag from anywhere outside the fields and take
// section drops; from the keyboard, Alt+Up and Alt+Down (also "Move Up" and "Move Down" in the row's menu)
// move the section. Read-only rows show the title and description as text.
class TemplateSectionRow : public QWidget
{
    Q_OBJECT

public:
    TemplateSectionRow(const TemplateSection& section, bool editable, QWidget* parent = nullptr);

    QUuid sectionId() const { return m_id; }
    bool isEditable() const { return m_editable; }
    // Shows the texts without reporting them as edits.
    void setTexts(const QString& title, const QString& description);
    // The row being dragged: dimmed, with a grey border.
    void setMarked(bool marked);
    bool isMarked() const { return m_marked; }

    QLineEdit* titleField() const { return m_titleField; }
    QPlainTextEdit* descriptionField() const { return m_descriptionField; }
    QToolButton* deleteButton() const { return m_deleteButton; }
    // Editable rows only; the owner enables them by the row's place.
    QAction* moveUpAction() const { return m_moveUp; }
    QAction* moveDownAction() const { return m_moveDown; }

Q_SIGNALS:
    void titleEdited(const QUuid& id, const QString& title);
    void descriptionEdited(const QUuid& id, const QString& description);
    void deleteRequested(const QUuid& id);
    // Move the section one place up (-1) or down (+1).
    void moveRequested(const QUuid& id, int step);
    // The pointer moved far enough with the button down: the owner starts the drag.
    void dragRequested(const QUuid& id);
    // A text drag entered this row, moved over it, or was dropped on it.
    void dragEntered(const QUuid& id);
    void dropped(const QUuid& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitDescription();
    void applyColours();

    QUuid m_id;
    bool m_editable = false;
    bool m_marked = false;
    QPoint m_pressPosition;
    bool m_pressed = false;
    QLabel* m_handle = nullptr;
    QLineEdit* m_titleField = nullptr;
    QPlainTextEdit* m_descriptionField = nullptr;
    QToolButton* m_deleteButton = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_descriptionLabel = nullptr;
    QAction* m_moveUp = nullptr;
    QAction* m_moveDown = nullptr;
};
