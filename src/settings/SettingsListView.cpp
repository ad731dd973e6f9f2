#include "settings/SettingsListView.h"

#include "main_window/ContentController.h"
#include "main_window/ListRowDelegate.h"
#include "settings/SettingsItem.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace {

QString symbolFor(SettingsItem::SettingsItemType type)
{
    using Type = SettingsItem::SettingsItemType;
    switch (type) {
    case Type::overview:
        return QStringLiteral("chart.bar");
    case Type::sayvane:
        return QStringLiteral("waveform");
    case Type::hotKeys:
        return QStringLiteral("keyboard");
    case Type::llmSettings:
        return QStringLiteral("cpu");
    case Type::settings:
        return QStringLiteral("gearshape");
    case Type::support:
        return QStringLiteral("questionmark.circle");
    default:
        return QStringLiteral("gearshape");
    }
}

SettingsItem itemOf(const QVariant& value)
{
    return value.canConvert<SettingsItem>() ? value.value<SettingsItem>() : SettingsItem();
}

} // namespace

SettingsListView::SettingsListView(ContentController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setAccessibleName(tr("Settings sections"));
    m_list = new QListWidget(this);
    m_list->setItemDelegate(new ListRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAttribute(Qt::WA_Hover);
    m_list->setMouseTracking(true);
    m_list->setSpacing(1);
    m_list->setAccessibleName(tr("Settings list"));
    for (const SettingsItem& item : SettingsItem::allItems()) {
        // Section titles are shown as they are, without translation.
        auto* row = new QListWidgetItem(item.title, m_list);
        row->setData(ListRowDelegate::symbolRole, symbolFor(item.type));
        row->setData(Qt::UserRole, QVariant::fromValue(item));
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_list);

    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* row) { m_controller.setSelectedSettingsItem(row->data(Qt::UserRole)); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // Moving with the arrow keys chooses the section too.
        if (m_list->hasFocus() && row >= 0)
            m_controller.setSelectedSettingsItem(m_list->item(row)->data(Qt::UserRole));
    });
    connect(&m_controller, &ContentController::selectedSettingsItemChanged, this,
            &SettingsListView::updateSelection);
    updateSelection();
}

void SettingsListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_controller.selectedSettingsItem().canConvert<SettingsItem>())
        m_controller.setSelectedSettingsItem(QVariant::fromValue(SettingsItem::overview()));
}

void SettingsListView::updateSelection()
{
    const QVariant selected = m_controller.selectedSettingsItem();
    const bool any = selected.canConvert<SettingsItem>();
    const SettingsItem chosen = itemOf(selected);
    const QSignalBlocker blocker(m_list);
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* row = m_list->item(i);
        const bool isSelected = any && itemOf(row->data(Qt::UserRole)) == chosen;
        row->setData(ListRowDelegate::isSelectedRole, isSelected);
        if (isSelected)
            m_list->setCurrentRow(i);
    }
}
