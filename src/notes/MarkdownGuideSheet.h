#pragma once

#include <QDialog>
#include <QList>
#include <QPair>

// A short reference of the Markdown the note editor styles, with a hint about the "/" menu. Plain text
// examples in a monospaced font; "Close" or Ctrl+Return closes it.
class MarkdownGuideSheet : public QDialog
{
    Q_OBJECT

public:
    explicit MarkdownGuideSheet(QWidget* parent = nullptr);

    // Entry names and their examples, in display order.
    static QList<QPair<QString, QString>> entries();
};
