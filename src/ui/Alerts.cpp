#include "ui/Alerts.h"

#include "ui/PlainText.h"

#include <QMessageBox>

namespace {

class MessageBoxAlerts : public Alerts
{
public:
    void warning(QWidget* parent, const QString& message, const QString& informativeText) override
    {
        QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok, parent);
        box.setInformativeText(informativeText);
        PlainText::messageBox(&box);
        box.exec();
    }
};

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
