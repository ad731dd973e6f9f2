#include "settings/SettingsView.h"

#include "settings/AppSetupView.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

SettingsView::SettingsView(const QString& tab, AuthenticationManager&, FolderManager*, AudioManager*, QWidget* parent)
    : QWidget(parent)
    , m_tab(tab)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(tr("App Settings"), this);
    title->setFont(Fonts::system(20, QFont::DemiBold));
    layout->addWidget(title);
    auto* subtitle = new QLabel(tr("Configure general application settings"), this);
    QPalette secondary = subtitle->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondaryText(palette()));
    subtitle->setPalette(secondary);
    layout->addWidget(subtitle);
    layout->addWidget(new AppSetupView(this));
    auto* missing = new QLabel(tr("The hotkey, language model, speech model and account settings are not part of "
                                  "this version yet."),
                               this);
    missing->setWordWrap(true);
    missing->setPalette(secondary);
    layout->addWidget(missing);
    setMinimumWidth(520);
}
