#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// The small rename sheet of the main window's lists: a headline, a 300 px name field filled with the current
// name, "Cancel" and "Rename". Rename (also Return or Ctrl+Return in the field) is disabled while the field
// is empty; the name is taken exactly as typed, spaces included.
class RenameDialog : public QDialog
{
    Q_OBJECT

public:
    RenameDialog(const QString& heading, const QString& placeholder, const QString& currentName,
                 QWidget* parent = nullptr);

    QString name() const;
    QLineEdit* field() const { return m_field; }
    QPushButton* renameButton() const { return m_rename; }
    QPushButton* cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void renameRequested(const QString& name);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void commit();

    QLineEdit* m_field = nullptr;
    QPushButton* m_rename = nullptr;
    QPushButton* m_cancel = nullptr;
};
