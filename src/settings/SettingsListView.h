#pragma once

#include <QWidget>

class ContentController;
class QListWidget;

// The settings column of the main window: one row per settings section. The selection is the content
// controller's selected settings entry: a click writes it, and the list comes up with the overview chosen
// when nothing is.
class SettingsListView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsListView(ContentController& controller, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateSelection();

    ContentController& m_controller;
    QListWidget* m_list = nullptr;
};
