/*
 * Shows the slash commands in a popup with a search field over a list, and reports one outcome: a
 * chosen command, or the typed text when the popup goes away without a choice. Keyboard focus
 * stays in the search field, whose key events are filtered so that arrows, Enter and Escape drive
 * the list while other keys edit the text. Each edit refills the list and selects the first
 * command again. Rows carry a kind and an index into the catalogue, which painting, stepping and
 * choosing all rely on. The widget deletes itself once closed.
 */
#include "notes/SlashCommandMenu.h"

#include "ui/ClearButton.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Holds the command's index in the full catalogue, not its row or its place among the matches.
constexpr int kCommandRole = Qt::UserRole + 1;
constexpr int kKindRole = Qt::UserRole + 2;
enum Kind
{
    // Kinds start at 1 because a row with no kind set reads back as 0, which then matches none of
    // them.
    CommandItem = 1,
    HeaderItem = 2,
    EmptyItem = 3,
    SeparatorItem = 4
};

// Paints a command as its title over its description; headers in small bold secondary text.
class CommandDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QFontMetrics metrics(option.font);
        // Two text lines plus 10 pixels of padding. This has to agree with the offsets in paint:
        // at a font height of 16 the row is 42 high, the title starts at 4 and the description at
        // 22.
        if (index.data(kKindRole).toInt() == CommandItem)
            return {280, metrics.height() * 2 + 10};
        if (index.data(kKindRole).toInt() == SeparatorItem)
            return {280, 9};
        return {280, metrics.height() + 8};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        const QPalette& palette = option.palette;
        const int kind = index.data(kKindRole).toInt();
        QRect rect = option.rect.adjusted(12, 0, -8, 0);
        if (kind == CommandItem && (option.state & QStyle::State_Selected)) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette.highlight());
            painter->drawRoundedRect(option.rect.adjusted(4, 1, -4, -1), 6, 6);
        }
        const bool selected = kind == CommandItem && (option.state & QStyle::State_Selected);
        const QColor primary = selected ? palette.highlightedText().color() : palette.text().color();
        // Derived from the primary colour, so the fainter text also suits the highlight behind a
        // selected row.
        QColor secondary = primary;
        secondary.setAlphaF(0.65f);
        QFont font = option.font;
        if (kind == SeparatorItem) {
            painter->setPen(Theme::separator(palette));
            const int y = option.rect.center().y();
            painter->drawLine(option.rect.left() + 8, y, option.rect.right() - 8, y);
        } else if (kind == HeaderItem) {
            font.setBold(true);
            font.setPointSizeF(font.pointSizeF() * 0.9);
            painter->setFont(font);
            painter->setPen(secondary);
            painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
        } else if (kind == EmptyItem) {
            painter->setPen(secondary);
            painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
        } else {
            // rebuild joins title and description with a newline. Reading the parts with value()
            // gives an empty string, not an out-of-range access, if one is absent.
            const QStringList lines = index.data(Qt::DisplayRole).toString().split(u'\n');
            const QFontMetrics metrics(font);
            QFont titleFont = font;
            titleFont.setWeight(QFont::Medium);
            painter->setFont(titleFont);
            painter->setPen(primary);
            const QString icon = index.data(Qt::UserRole + 3).toString();
            const QRect iconRect(rect.left(), rect.center().y() - 10, 20, 20);
            // Drawn at the device's pixel ratio to stay sharp on dense screens, and in the title's
            // colour so that it follows the selection.
            painter->drawPixmap(iconRect, Icons::pixmap(icon, iconRect.size(), primary,
                                                        painter->device()->devicePixelRatioF()));
            // Moves the text past the 20 pixel icon and an 8 pixel gap.
            rect.adjust(28, 0, 0, 0);
            painter->drawText(rect.adjusted(0, 4, 0, 0), Qt::AlignTop | Qt::AlignLeft, lines.value(0));
            QFont small = font;
            small.setPointSizeF(font.pointSizeF() * 0.85);
            painter->setFont(small);
            painter->setPen(secondary);
            painter->drawText(rect.adjusted(0, 6 + metrics.height(), 0, 0), Qt::AlignTop | Qt::AlignLeft,
                              lines.value(1));
        }
        painter->restore();
    }
};

} // namespace

SlashCommandMenu::SlashCommandMenu(QWidget* parent)
    : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("slashCommandMenu"));
    setAccessibleName(tr("Slash Commands"));
    setFrameShape(QFrame::StyledPanel);
    // Any close() frees the menu, so a holder of a pointer to it needs one that notices deletion,
    // such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Search commands..."));
    m_search->setAccessibleName(tr("Search commands"));
    ClearButton::addOnceTyped(m_search);
    m_search->installEventFilter(this);
    layout->addWidget(m_search);
    m_searchRule = new QFrame(this);
    m_searchRule->setObjectName(QStringLiteral("searchRule"));
    m_searchRule->setFrameShape(QFrame::HLine);
    m_searchRule->setFrameShadow(QFrame::Plain);
    layout->addWidget(m_searchRule);
    m_list = new QListWidget(this);
    m_list->setAccessibleName(tr("Commands"));
    // A view does not take ownership of its delegate; the list as parent is what frees it.
    m_list->setItemDelegate(new CommandDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    // Without focus on the list, a click or arrow key leaves typing in the search field.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // itemEntered needs mouse tracking to follow the pointer while no button is held.
    m_list->setMouseTracking(true);
    layout->addWidget(m_list);
    applyPalette();
    setFixedWidth(300);
    setFixedHeight(360);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Refilled before the closing test, so the list matches the text even when the menu stays
        // open.
        rebuild();
        // A word typed after the slash that names no block, ended by a space: the person is writing, not
        // choosing.
        if (!text.isEmpty() && text.back().isSpace() && SlashCommand::filtered(text).isEmpty())
            close();
    });
    connect(m_list, &QListWidget::itemClicked, this, &SlashCommandMenu::choose);
    connect(m_list, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
        if (item->data(kKindRole).toInt() == CommandItem)
            m_list->setCurrentItem(item);
    });
    rebuild();
}

void SlashCommandMenu::popup(const QPoint& globalPosition)
{
    // The fixed size set in the constructor makes width() and height() usable before the first
    // show. A point on no screen is used unchanged.
    QPoint position = globalPosition;
    if (const QScreen* screen = QApplication::screenAt(globalPosition)) {
        const QRect available = screen->availableGeometry();
        position.setX(std::min(position.x(), available.right() - width()));
        // Too low to fit, the menu flips above the point, leaving 24 pixels between. With the
        // screen ending at 1000 and a point at 900, the 360 high menu would reach 1260, so it
        // moves to 516 and ends at 876. It is not moved above the top of the available area.
        if (position.y() + height() > available.bottom())
            position.setY(std::max(available.top(), position.y() - height() - 24));
    }
    move(position);
    show();
    m_search->setFocus(Qt::PopupFocusReason);
}

QList<SlashCommand> SlashCommandMenu::listedCommands() const
{
    QList<SlashCommand> commands;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        if (item->data(kKindRole).toInt() == CommandItem)
            commands.append(SlashCommand::catalogue().at(item->data(kCommandRole).toInt()));
    }
    return commands;
}

void SlashCommandMenu::rebuild()
{
    // Clearing deletes the old items, so no item pointer may be kept across a rebuild.
    m_list->clear();
    const QList<SlashCommand>& all = SlashCommand::catalogue();
    const QList<SlashCommand> matching = SlashCommand::filtered(m_search->text());
    const QStringList sections = SlashCommand::sectionTitles();
    for (const QString& section : sections) {
        bool headerAdded = false;
        for (const SlashCommand& command : matching) {
            if (command.sectionTitle != section)
                continue;
            if (!headerAdded) {
                // Constructing an item with the list as parent appends it, so creation order is
                // row order. The header waits for a first match, which keeps empty sections out.
                auto* header = new QListWidgetItem(section, m_list);
                header->setData(kKindRole, HeaderItem);
                header->setFlags(Qt::NoItemFlags);
                headerAdded = true;
            }
            auto* item = new QListWidgetItem(command.title + u'\n' + command.description, m_list);
            item->setData(kKindRole, CommandItem);
            // Storing the catalogue index keeps the lookup independent of the filter: searching
            // "table" puts Table in row 1, yet the stored number is 15.
            item->setData(kCommandRole, int(all.indexOf(command)));
            item->setData(Qt::DecorationRole, QVariant());
            item->setData(Qt::UserRole + 3, command.icon);
            // Gives assistive tools the title and description separately instead of the joined
            // display text.
            item->setData(Qt::AccessibleTextRole, command.title);
            item->setData(Qt::AccessibleDescriptionRole, command.description);
        }
        // A rule closes each section's group but the last section's.
        if (headerAdded && section != sections.constLast()) {
            auto* rule = new QListWidgetItem(m_list);
            rule->setData(kKindRole, SeparatorItem);
            rule->setFlags(Qt::NoItemFlags);
        }
    }
    if (matching.isEmpty()) {
        auto* empty = new QListWidgetItem(tr("No matching commands"), m_list);
        empty->setData(kKindRole, EmptyItem);
        empty->setFlags(Qt::NoItemFlags);
    }
    moveSelection(0);
}

// Moves to the nearest command in the step's direction, passing over headers and rules. A step of
// 0 selects the first command. There is no wrapping: past either end the selection stays where it
// was.
void SlashCommandMenu::moveSelection(int step)
{
    const int count = m_list->count();
    if (count == 0)
        return;
    int row = m_list->currentRow();
    // With nothing selected, Up and Down both search forward from before row 0. For a step of 0
    // the row is reset to -1 first, so the search starts at the top.
    if (row < 0 || step == 0) {
        row = step == 0 ? -1 : row;
        step = 1;
    }
    // In the full list, Down from Task List in row 6 passes the rule in 7 and the header in 8 to
    // reach Bold in 9.
    for (int i = 0; i < count; ++i) {
        row += step;
        if (row < 0 || row >= count)
            return;
        if (m_list->item(row)->data(kKindRole).toInt() == CommandItem) {
            m_list->setCurrentRow(row);
            return;
        }
    }
}

void SlashCommandMenu::chooseCurrent()
{
    choose(m_list->currentItem());
}

void SlashCommandMenu::choose(QListWidgetItem* item)
{
    // Clicks can land on headers, and Enter may find no current item, so both are turned away
    // here. The flag lets one menu report a single choice.
    if (!item || item->data(kKindRole).toInt() != CommandItem || m_chosen)
        return;
    // Set before hide(), which runs hideEvent at once; otherwise the choice would also be reported
    // as a dismissal.
    m_chosen = true;
    const SlashCommand command = SlashCommand::catalogue().at(item->data(kCommandRole).toInt());
    // The popup is off the screen before the receiver acts on the command; close() afterwards
    // brings about the deletion.
    hide();
    Q_EMIT commandChosen(command);
    close();
}

bool SlashCommandMenu::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps a handled key from the search field. Other keys go on to it and reach
    // the list through textChanged.
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Down:
            moveSelection(1);
            return true;
        case Qt::Key_Up:
            moveSelection(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (SlashCommand::filtered(m_search->text()).isEmpty()) {
                // Set before close(), because hideEvent reads it during the call. Typing "hello"
                // and Enter reports "hello" followed by a newline, so the line break is not lost.
                m_closingBreak = QStringLiteral("\n");
                close();
            } else {
                chooseCurrent();
            }
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void SlashCommandMenu::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyPalette();
}

void SlashCommandMenu::applyPalette()
{
    // A palette change can arrive before the constructor has made the list. The search rule is
    // created earlier, so this one test covers both.
    if (!m_list)
        return;
    const QPalette& palette = this->palette();
    const QColor text = palette.color(QPalette::Text);
    // A style sheet holds fixed colours and does not follow the palette, so the string is built
    // anew on each palette change. Black text gives rgba(0, 0, 0, 0.35).
    const QString thumb =
        QStringLiteral("rgba(%1, %2, %3, 0.35)").arg(text.red()).arg(text.green()).arg(text.blue());
    QPalette rule = palette;
    // A plain frame line is drawn in the WindowText colour, so that role carries the separator
    // colour on a copy of the palette.
    rule.setColor(QPalette::WindowText, Theme::separator(palette));
    m_searchRule->setPalette(rule);
    // A slim thumb in the text colour over no track: the platform's light thumb on a grey track read as a
    // list scrolled to its end.
    m_list->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(thumb));
}

void SlashCommandMenu::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Escape, a click outside and the closes above all end here, so the typed text is handed back
    // whichever way the menu goes.
    if (!m_chosen)
        Q_EMIT dismissed(m_search->text() + m_closingBreak);
}
