#pragma once

#include <QHash>
#include <QLayout>
#include <QList>

// The pieces of a message, one under the other at the full width. It remembers its height for every width
// it was asked about until its pieces change: the layouts above a long answer ask for a few different
// widths in each pass, and a layout that remembers only the last one would measure every piece each time.
class PieceColumnLayout : public QLayout
{
    Q_OBJECT

public:
    explicit PieceColumnLayout(QWidget* parent = nullptr);
    ~PieceColumnLayout() override;

    void insertWidget(int index, QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    static int itemHeight(const QLayoutItem* item, int width);

    QList<QLayoutItem*> m_items;
    mutable QHash<int, int> m_heights;
};
