#include "ui/Alerts.h"

#include "ui/PlainText.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

// The message is the box's own bold first line; the title bar, as narrow as the box, would cut it in the
// middle. It names the program the box comes from.
QString titleBarText()
{
    return QGuiApplication::applicationDisplayName();
}

class MessageBoxAlerts : public Alerts
{
public:
    void warning(QWidget* parent, const QString& message, const QString& informativeText) override
    {
        // As with a question: the parent may be deleted while the box is open, and the box with it.
        const QPointer<QMessageBox> box =
            new QMessageBox(QMessageBox::Warning, titleBarText(), message, QMessageBox::Ok, parent);
        box->setInformativeText(informativeText);
        PlainText::messageBox(box);
        box->exec();
        delete box.data();
    }
};

} // namespace

bool Alerts::confirm(QWidget* parent, const QString& message, const QString& informativeText,
                     const QString& confirmText)
{
    // The parent may be deleted while the question is open (its page replaced), and the box with it: the
    // answer is then Cancel.
    const QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Warning, titleBarText(), message, QMessageBox::NoButton, parent);
    box->setInformativeText(informativeText);
    PlainText::messageBox(box);
    QPushButton* yes = box->addButton(confirmText, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    yes->setAccessibleName(confirmText);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->exec();
    if (!box)
        return false;
    const bool confirmed = box->clickedButton() == yes;
    delete box;
    return confirmed;
}

bool Alerts::askBeforeDeleting(QWidget* parent, const QString& name)
{
    // A title is kept as typed; the question names it without the spaces around it.
    return shared().confirm(parent, tr("Delete \"%1\"?").arg(name.trimmed()), tr("This cannot be undone."),
                            tr("Delete"));
}

namespace {

Alerts*& installed()
{
    static Alerts* alerts = nullptr;
    return alerts;
}

} // namespace

Alerts& Alerts::shared()
{
    if (Alerts* alerts = installed())
        return *alerts;
    static MessageBoxAlerts real;
    return real;
}

void Alerts::setShared(Alerts* alerts)
{
    installed() = alerts;
}
