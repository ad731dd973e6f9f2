#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

// The title bar of one column of the main window: the column's title and its tool buttons at the trailing
// end.
class ColumnHeader : public QWidget
{
    Q_OBJECT

public:
    static constexpr int height = 44;

    explicit ColumnHeader(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    // A symbol button with a tooltip; its accessible name is the tooltip.
    QToolButton* addButton(const QString& symbol, const QString& toolTip);

    // A one-pixel line in the separator colour, drawn under a header; it takes no clicks.
    static QWidget* divider(QWidget* parent);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideTitle();

    QString m_fullTitle;
    QLabel* m_title = nullptr;
    QHBoxLayout* m_layout = nullptr;
};
