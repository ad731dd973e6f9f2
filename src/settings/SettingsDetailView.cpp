/*
 * Builds the page for one settings item and frames it: a divider on top, then a scroll area whose
 * content holds the page. makePage picks the widget from the item's type, and titledColumn wraps
 * the bodies that need a margin or a heading. The choice is made once, in the constructor, so
 * showing another item takes a new SettingsDetailView.
 */
#include "settings/SettingsDetailView.h"

#include "settings/HotKeysView.h"
#include "settings/LLMSettingsView.h"
#include "settings/SettingsOverview.h"
#include "settings/SettingsStyle.h"
#include "settings/WhisperModelSelectionView.h"
#include "ui/Divider.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

using SettingsStyle::TextStyle;
using Type = SettingsItem::SettingsItemType;

namespace {

// A page with its own title and subtitle, in the padded column.
QWidget* titledColumn(const QString& title, const QString& subtitle, QWidget* body, QWidget* parent)
{
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    // On a narrow pane (the least window, or 200 %) the texts wrap rather than push the page sideways.
    if (!title.isEmpty()) {
        QLabel* label = SettingsStyle::label(title, TextStyle::title, column);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    if (!subtitle.isEmpty()) {
        QLabel* label = SettingsStyle::label(subtitle, TextStyle::headline, column, true);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    // Bodies are created without a parent, so this is where the column takes ownership of them.
    body->setParent(column);
    layout->addWidget(body);
    return column;
}

} // namespace

QWidget* SettingsDetailView::makePage(const SettingsItem& item, const SettingsPageServices& services,
                                      QWidget* parent)
{
    // There is no default label, so a compiler that checks switches can point out a new type that
    // has no case here.
    switch (item.type) {
    case Type::overview:
        return new SettingsOverview(services.auth, services.speedMetrics, services.notifications, parent);
    case Type::settings: {
        // The factory may be empty, and then the heading stands over a blank body. It is given a
        // null parent because titledColumn adopts the result.
        QWidget* body = services.appSetupPage ? services.appSetupPage(nullptr) : new QWidget;
        return titledColumn(tr("App Settings"), tr("Configure general application settings"), body, parent);
    }
    case Type::sayvane:
        // Empty texts add no labels, since this view is told to show its own title; the column
        // still supplies the 16 pixel margin.
        return titledColumn(
            {}, {},
            new WhisperModelSelectionView(services.whisper, services.defaults, services.notifications,
                                          {.showTitle = true, .showDescription = true, .compact = false}),
            parent);
    case Type::hotKeys:
        return titledColumn(tr("Hotkeys"), tr("Configure your keyboard shortcuts"),
                            new HotKeysView(services.hotkeys), parent);
    case Type::support:
        return services.supportPage ? services.supportPage(parent) : new QWidget(parent);
    case Type::llmSettings:
        return new LLMSettingsView(services.localModels, services.defaults, parent);
    case Type::wordCount:
    case Type::activeChats:
    case Type::chats:
    case Type::recentActivity:
        break;
    }
    // The statistic entries have no page of their own; nothing offers them for selection.
    return new QWidget(parent);
}

SettingsDetailView::SettingsDetailView(const SettingsItem& item, const SettingsPageServices& services,
                                       QWidget* parent)
    : QWidget(parent)
    , m_item(item)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Divider::horizontal(this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAccessibleName(item.title);
    // The content follows the pane's width, which lets word-wrapped labels break to fit it.
    scroll->setWidgetResizable(true);
    scroll->setBackgroundRole(QPalette::Base);
    auto* content = new QWidget(scroll);
    content->setBackgroundRole(QPalette::Base);
    content->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(20);
    m_page = makePage(item, services, content);
    column->addWidget(m_page);
    // Takes the spare height, so a short page stays at the top.
    column->addStretch(1);
    // Set once the content has its layout: QScrollArea does not show a widget whose layout is
    // added later.
    scroll->setWidget(content);
    layout->addWidget(scroll);
}
