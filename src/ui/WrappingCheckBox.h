#pragma once

#include <QCheckBox>

// A check box whose text goes on to further lines where its column is too narrow for one, instead of
// holding the column (and the page) wider than the window. The text it was given stays whole in
// accessibleName(); text() holds the lines shown.
class WrappingCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QSize sizeFor(const QString& text) const;
    QString linesFor(int width) const;

    QString m_text;
};
