#pragma once

#include <QComboBox>

// A combo box that shows as much of its current text as its width allows, ending it with "…" when it is
// cut, where the style would draw the letters up to the edge and stop mid-word. Its text, as read out and as
// the menu lists it, stays whole: the menu is as wide as its widest item.
class ElidingComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ElidingComboBox(QWidget* parent = nullptr);

    // What the box shows of its current text (or of its placeholder, with nothing chosen).
    QString shownText() const;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
