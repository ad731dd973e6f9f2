#pragma once

#include <QWidget>

class QBoxLayout;

// Widgets side by side where the width allows it, one under the other where it does not, so that a narrow
// pane (the least window, or a large scale) scrolls down instead of sideways. Its least width is that of its
// widest widget.
class StackingRow : public QWidget
{
    Q_OBJECT

public:
    explicit StackingRow(int spacing, QWidget* parent = nullptr);

    void addWidget(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});
    bool isStacked() const;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int sideBySideWidth() const;

    QBoxLayout* m_layout;
};
