// Every page of the main window at its least size and at its first size, with a note's chat open where the
// page has one: no control is cut off by the window or by the widgets around it, and none lies under
// another widget.
#include "AppFixture.h"
#include "DrawnColour.h"

#include "app/AppServices.h"
#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"
#include "input/HotkeyManager.h"
#include "input/KeyCombo.h"
#include "llm/LLMManager.h"
#include "main_window/ContentController.h"
#include "main_window/ContentView.h"
#include "main_window/MainWindow.h"
#include "meetings/MeetingNote.h"
#include "meetings/MeetingNoteDetailView.h"
#include "meetings/MeetingNoteFile.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNoteStorage.h"
#include "notes/NoteDetailView.h"
#include "notes/NoteManager.h"
#include "settings/LLMSettingsView.h"
#include "settings/SettingsItem.h"
#include "settings/ToggleRow.h"

#include "../llm/FakeModelServer.h"
#include "../llm/VirtualTime.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitterHandle>
#include <QStyle>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QToolButton>

#include <cmath>

namespace {

// What the Hotkeys page holds when it is looked at: the stored hotkeys, a new one being recorded, or a new
// one with the most keys a shortcut takes, the longest of them last.
enum class HotkeyState
{
    asStored,
    recording,
    longAdded,
};
constexpr qint64 kPageDown = 121;

bool isControl(const QWidget* widget)
{
    if (qobject_cast<const QScrollBar*>(widget))
        return false;
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QTabBar*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget);
}

QRect rectIn(const QWidget* widget, const QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

QString describe(const QWidget* widget)
{
    QString name = widget->accessibleName();
    if (name.isEmpty())
        name = widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && name.isEmpty())
        name = button->text();
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(widget->metaObject()->className()), name);
}

// The scroll area whose viewport holds the widget, if any: its content may be scrolled out of sight.
const QAbstractScrollArea* scrolledBy(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
            area && area->viewport() == up)
            return area;
    }
    return nullptr;
}

// Where a label draws its text: inside its frame, its margin and its indent, as QLabel lays it out.
QRect textRect(const QLabel* label)
{
    QRect inside = label->contentsRect();
    const int margin = label->margin();
    inside.adjust(margin, margin, -margin, -margin);
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0)
        indent = label->fontMetrics().horizontalAdvance(u'x') / 2;
    if (indent > 0) {
        const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (align & Qt::AlignLeft)
            inside.setLeft(inside.left() + indent);
        else if (align & Qt::AlignRight)
            inside.setRight(inside.right() - indent);
        else if (align & Qt::AlignTop)
            inside.setTop(inside.top() + indent);
        else if (align & Qt::AlignBottom)
            inside.setBottom(inside.bottom() - indent);
    }
    return inside;
}

// A label showing less than its text: narrower than its one line, lower than its wrapped lines, or with a
// word wider than its lines, which runs out at the side cut inside the word. Labels that shorten their text
// themselves (an ellipsis in place) show all they hold.
QString labelCut(const QLabel* label)
{
    if (label->text().isEmpty() || !label->pixmap().isNull() || label->size().isEmpty())
        return {};
    const QRect inside = textRect(label);
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height())
            return QStringLiteral("label \"%1\" cut at the bottom (%2 < %3)")
                .arg(label->text().left(40))
                .arg(label->height())
                .arg(needed);
        // A word longer than the line is not broken: it runs out at the side.
        if (rich) {
            // Laid out as the label lays it out: broken between words only.
            QTextDocument text;
            text.setDocumentMargin(0);
            text.setDefaultFont(label->font());
            QTextOption wrap = text.defaultTextOption();
            wrap.setWrapMode(QTextOption::WordWrap);
            text.setDefaultTextOption(wrap);
            text.setHtml(label->text());
            text.setTextWidth(inside.width());
            if (text.idealWidth() > inside.width() + 1)
                return QStringLiteral("label \"%1\" cut at the side (%2 < %3)")
                    .arg(label->text().left(40))
                    .arg(inside.width())
                    .arg(text.idealWidth());
            return {};
        }
        const QStringList words =
            label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        for (const QString& word : words) {
            const int wide = label->fontMetrics().horizontalAdvance(word);
            if (wide > inside.width() + 1)
                return QStringLiteral("label \"%1\" cut at the side: \"%2\" (%3 < %4)")
                    .arg(label->text().left(40), word)
                    .arg(inside.width())
                    .arg(wide);
        }
        return {};
    }
    int needed = 0;
    if (rich) {
        QTextDocument text;
        text.setDocumentMargin(0);
        text.setDefaultFont(label->font());
        text.setHtml(label->text());
        needed = int(std::ceil(text.idealWidth()));
    } else {
        needed = label->fontMetrics().boundingRect(inside, int(label->alignment()), label->text()).width();
    }
    if (needed > inside.width() + 1)
        return QStringLiteral("label \"%1\" cut at the side (%2 < %3)")
            .arg(label->text().left(40))
            .arg(inside.width())
            .arg(needed);
    return {};
}

// What is wrong with the controls on screen: cut off, squeezed below their least size, or covered; and
// labels that show less than their text.
QStringList layoutFaults(QWidget* window)
{
    QStringList faults;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // A page that has to be scrolled sideways to reach its controls is cut as well; a row made to scroll
        // sideways only (never up or down) is not.
        if (const auto* page = qobject_cast<const QScrollArea*>(widget);
            page && page->isVisible() && page->horizontalScrollBar()->isVisible() &&
            page->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            faults << QStringLiteral("%1 scrolls sideways (%2 of %3)")
                          .arg(describe(page))
                          .arg(page->viewport()->width())
                          .arg(page->widget() ? page->widget()->width() : 0);
        // A list's rows are cut short with an ellipsis where they are too wide: a bar with nothing to scroll
        // to only takes room.
        if (const auto* list = qobject_cast<const QAbstractItemView*>(widget);
            list && list->isVisible() && list->horizontalScrollBar()->isVisible())
            faults << QStringLiteral("%1 scrolls sideways").arg(describe(list));
        if (const auto* label = qobject_cast<const QLabel*>(widget);
            label && label->isVisible() && !label->isWindow()) {
            if (const QString cut = labelCut(label); !cut.isEmpty())
                faults << cut;
        }
        if (!widget->isVisible() || widget->isWindow() || !isControl(widget) || widget->size().isEmpty())
            continue;
        QRect rect = rectIn(widget, window);
        const QAbstractScrollArea* scroller = scrolledBy(widget, window);
        bool scrolledAway = false;
        for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
            const QRect bounds = up == window ? window->rect() : rectIn(up, window);
            if (scroller && (up == scroller->viewport() || scroller->viewport()->isAncestorOf(up))) {
                // Scrolled content: only a cut at the side that cannot be scrolled to counts.
                if (up == scroller->viewport() && !scroller->horizontalScrollBar()->isVisible() &&
                    (rect.left() < bounds.left() || rect.right() > bounds.right()))
                    faults << QStringLiteral("%1 cut at the side by its scroll area").arg(describe(widget));
                if (up == scroller->viewport()) {
                    // Past the viewport it is what the scroll area shows of the control that has to fit:
                    // a control scrolled below the pane's bottom is reached by scrolling, not cut.
                    rect = rect.intersected(bounds);
                    scrolledAway = rect.isEmpty();
                    if (scrolledAway)
                        break;
                    up = scroller;
                }
                continue;
            }
            if (!bounds.contains(rect)) {
                faults << QStringLiteral("%1 at %2,%3 %4x%5 cut off by %6")
                              .arg(describe(widget))
                              .arg(rect.x())
                              .arg(rect.y())
                              .arg(rect.width())
                              .arg(rect.height())
                              .arg(describe(up));
                break;
            }
            if (up == window)
                break;
        }
        // A check box or radio button given fewer lines than its text takes at its width.
        if ((qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget)) &&
            widget->height() < (widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                            : widget->minimumSizeHint().height()))
            faults << QStringLiteral("%1 cut at the bottom (%2 < %3 at %4 wide)")
                          .arg(describe(widget))
                          .arg(widget->height())
                          .arg(widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                           : widget->minimumSizeHint().height())
                          .arg(widget->width());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
            button && !button->text().isEmpty() && widget->width() < widget->minimumSizeHint().width())
            faults << QStringLiteral("%1 narrower than its text (%2 < %3, in %4 of %5)")
                          .arg(describe(widget))
                          .arg(widget->width())
                          .arg(widget->minimumSizeHint().width())
                          .arg(widget->parentWidget()->width())
                          .arg(describe(widget->parentWidget()));
        // Covered: a later sibling of the control or of one of its holders lies over it.
        for (const QWidget* up = widget; !scrolledAway && up && up != window; up = up->parentWidget()) {
            const QWidget* holder = up->parentWidget();
            const QObjectList& siblings = holder->children();
            for (qsizetype i = siblings.indexOf(up) + 1; i < siblings.size(); ++i) {
                const auto* sibling = qobject_cast<const QWidget*>(siblings.at(i));
                // A thin splitter handle is widened over its neighbours' edges to be easier to grab.
                if (!sibling || sibling->isWindow() || !sibling->isVisible() ||
                    qobject_cast<const QSplitterHandle*>(sibling))
                    continue;
                if (rectIn(sibling, window).intersects(rect))
                    faults << QStringLiteral("%1 covered by %2").arg(describe(widget), describe(sibling));
            }
            if (scrolledBy(up, window) == nullptr && scroller && up == scroller)
                break;
        }
    }
    faults.removeDuplicates();
    return faults;
}

using DrawnColour::contrast;

// Grey texts drawn with less than 3:1 contrast against what is behind them, read from the window's pixels:
// labels, and the rows of lists that a delegate draws. Coloured texts (links, states) are left out: they
// take the named colours of the scheme.
QStringList unreadableTexts(QWidget* window)
{
    QList<std::pair<QString, QRect>> texts;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // A separator such as "|" is no text to read.
        static const QRegularExpression word(QStringLiteral("\\w"));
        if (!label->isVisible() || !label->text().contains(word) || !label->pixmap().isNull())
            continue;
        // Inside its padding: a label with a fill of its own has rounded corners showing what is behind.
        const QRect seen = label->visibleRegion().boundingRect().intersected(label->contentsRect());
        // A label scrolled almost out of sight may show a sliver of its padding and no letter to read.
        if (seen.height() >= std::min(label->fontMetrics().height(), label->contentsRect().height()))
            texts.append({label->text().left(40), seen.translated(label->mapTo(window, QPoint(0, 0)))});
    }
    for (QListView* list : window->findChildren<QListView*>()) {
        if (!list->isVisible())
            continue;
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
            const QRect seen = list->visualRect(index).intersected(list->viewport()->rect());
            if (!list->isRowHidden(row) && !seen.isEmpty())
                texts.append({index.data().toString(),
                              seen.translated(list->viewport()->mapTo(window, QPoint(0, 0)))});
        }
    }
    const QImage image = window->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    QStringList faults;
    for (const auto& [text, rect] : std::as_const(texts)) {
        const QRect pixels(rect.topLeft() * ratio, rect.size() * ratio);
        QHash<QRgb, int> counts;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                ++counts[image.pixel(x, y)];
        QRgb background = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(background))
                background = it.key();
        QColor strongest = QColor(background);
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (contrast(QColor(it.key()), QColor(background)) > contrast(strongest, QColor(background)))
                strongest = QColor(it.key());
        if (strongest.hsvSaturation() > 80)
            continue;
        const double measured = contrast(strongest, QColor(background));
        if (measured < 3.0)
            faults << QStringLiteral("\"%1\" drawn at %2:1 (%3 on %4)")
                          .arg(text)
                          .arg(measured, 0, 'f', 1)
                          .arg(strongest.name(), QColor(background).name());
    }
    return faults;
}

void makeDark(bool dark)
{
    QPalette palette = QApplication::style()->standardPalette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(36, 36, 38));
        palette.setColor(QPalette::Base, QColor(28, 28, 30));
        palette.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
        palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
        palette.setColor(QPalette::Text, QColor(235, 235, 240));
        palette.setColor(QPalette::Button, QColor(58, 58, 60));
        palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
        palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    }
    QApplication::setPalette(palette);
}

} // namespace

class MainWindowFitTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppFixture> f;
    QString m_meetingId;

    ContentView* content() const { return f->talvo->mainWindow()->findChild<ContentView*>(); }

    // The page of this type on screen; pages left behind wait for their deletion hidden.
    template <typename Page>
    Page* shown() const
    {
        for (Page* page : f->talvo->mainWindow()->findChildren<Page*>())
            if (page->isVisible())
                return page;
        return nullptr;
    }

    // Shows the page of a sidebar item with something on it, at this window size; in Settings, the page of
    // the settings section given.
    void showPage(SidebarItem item, const QSize& size, const SettingsItem* settingsPage = nullptr)
    {
        MainWindow* window = f->talvo->mainWindow();
        window->resize(size);
        content()->controller().setSelectedItem(item);
        f->scheduler.runDue();
        if (settingsPage) {
            content()->controller().setSelectedSettingsItem(QVariant::fromValue(*settingsPage));
            f->scheduler.runDue();
        }
        AppServices& services = f->talvo->services();
        if (item == SidebarItem::notes) {
            if (services.notes().notes().isEmpty()) {
                services.notes().createNote(
                    QStringLiteral("Project kickoff with a title long enough to wrap"),
                    QStringLiteral("# Goals\n\n- Ship the beta\n- [ ] Write the guide"));
            }
            QTRY_VERIFY(!services.notes().notes().isEmpty());
            services.notes().setSelectedNote(services.notes().notes().first());
        }
        if (item == SidebarItem::meetingNotes) {
            MeetingNoteManager& meetings = services.meetingNotes();
            const auto find = [&meetings, this]() -> MeetingNotePtr {
                for (const MeetingNotePtr& note : meetings.meetingNotes())
                    if (note->id() == m_meetingId)
                        return note;
                return nullptr;
            };
            QTRY_VERIFY(find());
            meetings.setSelectedMeetingNote(find());
        }
        // The note pages open their chat a moment after the note is shown.
        f->scheduler.advance(1.0);
        if (auto* page = shown<MeetingNoteDetailView>()) {
            // As for a note below: the meeting's chat is looked up once the stored chats are listed.
            QTRY_VERIFY((f->scheduler.advance(0.1), page->chatViewModel().isPanelVisible()));
            page->selectTab(MeetingNoteDetailView::MeetingTab::transcript);
            if (page->chatToggle()->isChecked() && page->width() >= 740)
                QTRY_COMPARE(page->chatPanelArea()->width(), 320); // slid open
        }
        if (auto* page = shown<NoteDetailView>()) {
            // The note's chat is looked up once the stored chats are listed in the background, which a busy
            // machine may not have done within that moment.
            QTRY_VERIFY((f->scheduler.advance(0.1), page->chatViewModel().isPanelVisible()));
            if (page->chatToggle()->isChecked() && page->width() >= 740)
                QTRY_COMPARE(page->chatPanelArea()->width(), 320);
        }
        // A row that wraps its content when it learns its width grows, and its holders follow a turn later.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }

    void shoot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("TALVO_SCREENSHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        f->talvo->mainWindow()->grab().save(dir + u'/' + name + QStringLiteral(".png"));
    }

private Q_SLOTS:
    void init()
    {
        // The check of labels alone needs no application.
        if (qstrcmp(QTest::currentTestFunction(), "labelsCutInsideAWordAreFound") == 0)
            return;
        f = std::make_unique<AppFixture>(QStringLiteral("window-fit"));
        f->defaults->setValue(QStringLiteral("isChatEnabled"), true);
        f->defaults->setValue(QStringLiteral("isNotesEnabled"), true);
        // A recorded meeting with a long title and a long transcript.
        MeetingNoteData meeting;
        meeting.id = MeetingNoteFile::newId();
        meeting.title = QStringLiteral("Weekly product sync with the whole team");
        for (int i = 0; i < 30; ++i)
            meeting.transcript +=
                QStringLiteral("[00:%1:00] Lin: The beta slipped by one week because of the "
                               "installer, and we decided to keep the date.\n")
                    .arg(i, 2, 10, QLatin1Char('0'));
        meeting.meetingDuration = 1800;
        meeting.createdAt = meeting.updatedAt = QDateTime::currentDateTimeUtc();
        MeetingNoteStorage storage(AppPaths::dataHome() + QStringLiteral("/Talvo/LocalMeetingNotes"));
        QVERIFY(storage.writeNoteFile(meeting, {}));
        storage.waitForIdle();
        m_meetingId = meeting.id;
        // A signed-in name with a word longer than the Overview's narrow column has room for at its size.
        QJsonObject profile = QJsonDocument::fromJson(FakeAccountService::profileJson(42)).object();
        profile.insert(QStringLiteral("username"), QStringLiteral("Maximilian Wolfeschlegelsteinhausen"));
        f->service.setProfile(QJsonDocument(profile).toJson(QJsonDocument::Compact));
        f->start();
        f->scheduler.advance(11);
        f->signIn();
        // The Overview shows the signed-in name, which comes a moment after the sign-in with the profile.
        QTRY_VERIFY(f->auth->currentUser() && !f->auth->currentUser()->username.isEmpty());
        QVERIFY(content());
    }

    void cleanup()
    {
        f.reset();
        makeDark(false);
    }

    // What the page checks below count as a cut label: text cut at the side or the bottom, a word running out
    // past the edge inside its margin (as a placeholder with room around it), in plain and rich text.
    void labelsCutInsideAWordAreFound_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<int>("margin");
        // The label's width past the widest word, and its height (0: as much as its lines take).
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("cut");
        const QString words = QStringLiteral("No transcript yet: Wolfeschlegelsteinhausen speaks");
        const QString rich = QStringLiteral("No transcript yet: <b>Wolfeschlegelsteinhausen</b> speaks");
        QTest::newRow("words wrapped, all shown") << words << true << 24 << 60 << 0 << false;
        QTest::newRow("a word past the margin") << words << true << 24 << 20 << 0 << true;
        QTest::newRow("a word past the edge") << words << true << 0 << -8 << 0 << true;
        QTest::newRow("lines past the bottom") << words << true << 0 << 10 << 12 << true;
        QTest::newRow("rich words wrapped, all shown") << rich << true << 24 << 60 << 0 << false;
        QTest::newRow("a rich word past the margin") << rich << true << 24 << 20 << 0 << true;
        QTest::newRow("one line inside its margin")
            << QStringLiteral("Wolfeschlegelsteinhausen") << false << 24 << 60 << 0 << false;
        QTest::newRow("one line cut by its margin")
            << QStringLiteral("Wolfeschlegelsteinhausen") << false << 24 << 20 << 0 << true;
    }
    void labelsCutInsideAWordAreFound()
    {
        QFETCH(QString, text);
        QFETCH(bool, wrap);
        QFETCH(int, margin);
        QFETCH(int, room);
        QFETCH(int, height);
        QFETCH(bool, cut);
        QLabel label(text);
        label.setWordWrap(wrap);
        label.setMargin(margin);
        QFont font = label.font();
        font.setBold(text.contains(QStringLiteral("<b>")));
        const int widest = QFontMetrics(font).horizontalAdvance(QStringLiteral("Wolfeschlegelsteinhausen"));
        const int width = widest + room;
        label.resize(width,
                     height > 0 ? height : (wrap ? label.heightForWidth(width) : label.sizeHint().height()));
        const QString fault = labelCut(&label);
        QVERIFY2(fault.isEmpty() != cut, qPrintable(fault.isEmpty() ? QStringLiteral("not found") : fault));
    }

    // The least size (what the screen allows) and, where the screen has room for it, the first size. Run at
    // 200 % on a 1920x1080 screen (the second run of this test), the least size is 860x528.
    void everyPageFits_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<bool>("least");
        QTest::addColumn<int>("settingsPage"); // in SettingsItem::allItems(), or -1
        QTest::addColumn<int>("hotkeys");      // HotkeyState
        const QSize screen = QGuiApplication::primaryScreen()->availableSize();
        QList<bool> sizes{true};
        if (screen.width() >= 1300 && screen.height() >= 800)
            sizes << false;
        const QList<std::pair<const char*, SidebarItem>> pages = {
            {"chats", SidebarItem::chats},
            {"notes", SidebarItem::notes},
            {"meeting notes", SidebarItem::meetingNotes},
            {"templates", SidebarItem::templates}};
        const QList<SettingsItem>& settingsPages = SettingsItem::allItems();
        for (const bool least : sizes) {
            const char* at = least ? "least size" : "first size";
            for (const auto& [name, item] : pages)
                QTest::addRow("%s, %s", name, at) << int(item) << least << -1 << int(HotkeyState::asStored);
            for (int i = 0; i < settingsPages.size(); ++i) {
                const SettingsItem& settingsPage = settingsPages.at(i);
                const QByteArray title = settingsPage.title.toUtf8();
                QTest::addRow("settings page %s, %s", title.constData(), at)
                    << int(SidebarItem::settings) << least << i << int(HotkeyState::asStored);
                if (settingsPage.type != SettingsItem::SettingsItemType::hotKeys)
                    continue;
                QTest::addRow("settings page %s, a hotkey being recorded, %s", title.constData(), at)
                    << int(SidebarItem::settings) << least << i << int(HotkeyState::recording);
                QTest::addRow("settings page %s, a long hotkey added, %s", title.constData(), at)
                    << int(SidebarItem::settings) << least << i << int(HotkeyState::longAdded);
            }
        }
    }

    void everyPageFits()
    {
        QFETCH(int, item);
        QFETCH(bool, least);
        QFETCH(int, settingsPage);
        QFETCH(int, hotkeys);
        const SettingsItem* page = settingsPage >= 0 ? &SettingsItem::allItems().at(settingsPage) : nullptr;
        MainWindow* window = f->talvo->mainWindow();
        const QSize size = least ? window->minimumSize() : QSize(1300, 800);
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == u"2")
            QCOMPARE(window->minimumSize(), QSize(860, 528));
        showPage(SidebarItem(item), size, page);
        if (HotkeyState(hotkeys) != HotkeyState::asStored) {
            QPushButton* add = nullptr;
            for (QPushButton* button : window->findChildren<QPushButton*>())
                if (button->isVisible() && button->accessibleName() == u"Add New Hotkey")
                    add = button;
            QVERIFY(add);
            add->click();
            if (HotkeyState(hotkeys) == HotkeyState::longAdded) {
                HotkeyManager& manager = f->talvo->services().hotkeys();
                manager.recordFinalCombo(
                    KeyCombo{kPageDown,
                             KeyFlags::control | KeyFlags::option | KeyFlags::shift | KeyFlags::command,
                             {}});
                QVERIFY(!manager.currentLearningConfig());
            }
            showPage(SidebarItem(item), size, page);
            shoot(QStringLiteral("settings-hotkeys-%1-%2x%3")
                      .arg(HotkeyState(hotkeys) == HotkeyState::recording ? "recording" : "long-added")
                      .arg(size.width())
                      .arg(size.height()));
        }
        QCOMPARE(window->size(), size);
        if (SidebarItem(item) == SidebarItem::meetingNotes) {
            auto* page = shown<MeetingNoteDetailView>();
            QVERIFY(page);
            QVERIFY(page->chatViewModel().isPanelVisible());
            // Beside the note at the first size; folded to its toggle at the least.
            QCOMPARE(page->chatToggle()->isChecked(), size.width() >= 1300);
        }
        if (SidebarItem(item) == SidebarItem::notes) {
            auto* page = shown<NoteDetailView>();
            QVERIFY(page);
            QCOMPARE(page->chatPanelArea()->isVisible(), size.width() >= 1300);
        }
        const QStringList faults = layoutFaults(window);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // Local LLM Settings switched on at the least size, with a model server on loopback (the fake program)
    // keeping models of long names: the strip of models, the default picker and the list of models to
    // download fit, light and dark; pictures of both when TALVO_SCREENSHOTS names a folder.
    void localModelSettingsFitWithModelsListed()
    {
        FakeModelServer server(QStringLiteral("window-fit-models"));
        server.setScript({});
        const QStringList models = {QStringLiteral("llama3.1:8b-instruct-q4_K_M"),
                                    QStringLiteral("mistral-nemo:12b-instruct-2407-q4_K_M"),
                                    QStringLiteral("nomic-embed-text:latest"), QStringLiteral("llava:13b"),
                                    QStringLiteral("qwen2.5-coder:7b")};
        server.setStoredModels(models, f->talvo->services().llmManager().modelDirectory());
        f->defaults->set(DefaultsKeys::modelServerPath, server.program());
        const QList<SettingsItem>& items = SettingsItem::allItems();
        const auto item = std::find_if(items.begin(), items.end(), [](const SettingsItem& entry) {
            return entry.type == SettingsItem::SettingsItemType::llmSettings;
        });
        QVERIFY(item != items.end());
        MainWindow* window = f->talvo->mainWindow();
        showPage(SidebarItem::settings, window->minimumSize(), &*item);
        auto* page = shown<LLMSettingsView>();
        QVERIFY(page);
        page->enableSwitch()->click();
        // Time moves only while the fake server is not busy, so its start never runs out of time.
        VirtualTime time(f->scheduler, server);
        QVERIFY(time.runUntil([&] { return page->modelChips().size() == models.size(); }, 120000));
        QCOMPARE(page->defaultModelPicker()->count(), models.size());
        for (const QPushButton* chip : page->modelChips())
            QVERIFY2(models.contains(chip->text()), qPrintable(chip->text()));
        for (const bool dark : {false, true}) {
            makeDark(dark);
            // The row of models takes the height of its scroll bar once it knows its width: a second turn.
            for (int turn = 0; turn < 2; ++turn) {
                QCoreApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QCoreApplication::processEvents();
            }
            const QStringList faults = layoutFaults(window);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
            const QString scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                      ? QStringLiteral("x") + qEnvironmentVariable("QT_SCALE_FACTOR") + u'-'
                                      : QString();
            shoot(scale + QStringLiteral("settings-local-models-on-") +
                  (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
        page->enableSwitch()->click();
    }

    // The lines between a settings page's rows are the scheme's faint separator, light and dark: visible,
    // yet far from the contrast of text.
    void settingsDividersAreFaint_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void settingsDividersAreFaint()
    {
        QFETCH(bool, dark);
        makeDark(dark);
        MainWindow* window = f->talvo->mainWindow();
        QStringList faults;
        int seen = 0;
        for (const SettingsItem& page : SettingsItem::allItems()) {
            showPage(SidebarItem::settings, window->minimumSize(), &page);
            const QImage image = window->grab().toImage();
            const qreal ratio = image.devicePixelRatio();
            for (QWidget* line : window->findChildren<QWidget*>()) {
                // A line: a thin, wide widget with nothing in it.
                if (!line->isVisible() || line->height() > 3 || line->width() < 40 ||
                    !line->findChildren<QWidget*>().isEmpty() || line->visibleRegion().isEmpty())
                    continue;
                const QRect rect = rectIn(line, window);
                const int x = int(rect.center().x() * ratio);
                const int besideY = rect.top() >= 3 ? rect.top() - 3 : rect.bottom() + 3; // on the page
                const QColor behind = image.pixelColor(x, int(besideY * ratio));
                double strongest = 1;
                for (int y = int(rect.top() * ratio); y < int((rect.bottom() + 1) * ratio); ++y)
                    strongest = std::max(strongest, contrast(image.pixelColor(x, y), behind));
                ++seen;
                if (strongest < 1.1 || strongest > 2.0)
                    faults << QStringLiteral("%1: a line at %2,%3 drawn at %4:1")
                                  .arg(page.title)
                                  .arg(rect.x())
                                  .arg(rect.y())
                                  .arg(strongest, 0, 'f', 1);
            }
        }
        QVERIFY(seen > 0);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The desktop switches between light and dark while a settings page is shown: its texts and the sidebar's
    // stay readable, as on a page built in the new scheme.
    void textStaysReadableAfterASchemeSwitch_data()
    {
        QTest::addColumn<bool>("fromDark");
        QTest::newRow("light to dark") << false;
        QTest::newRow("dark to light") << true;
    }

    void textStaysReadableAfterASchemeSwitch()
    {
        QFETCH(bool, fromDark);
        MainWindow* window = f->talvo->mainWindow();
        QStringList faults;
        for (const SettingsItem& page : SettingsItem::allItems()) {
            makeDark(fromDark);
            showPage(SidebarItem::settings, window->minimumSize(), &page);
            makeDark(!fromDark);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            for (const QString& fault : unreadableTexts(window))
                faults << page.title + QStringLiteral(": ") + fault;
            shoot(QStringLiteral("switched-to-") +
                  (fromDark ? QStringLiteral("light-") : QStringLiteral("dark-")) +
                  page.title.toLower().replace(u' ', u'-'));
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // Pictures of every page, light and dark, at both sizes, when TALVO_SCREENSHOTS names a folder.
    void screenshots()
    {
        if (qEnvironmentVariableIsEmpty("TALVO_SCREENSHOTS"))
            QSKIP("TALVO_SCREENSHOTS not set");
        const QList<std::pair<const char*, SidebarItem>> pages = {
            {"chats", SidebarItem::chats},
            {"notes", SidebarItem::notes},
            {"meeting-notes", SidebarItem::meetingNotes},
            {"templates", SidebarItem::templates},
            {"settings", SidebarItem::settings}};
        const QString scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                  ? QStringLiteral("x") + qEnvironmentVariable("QT_SCALE_FACTOR") + u'-'
                                  : QString();
        for (const bool dark : {false, true}) {
            makeDark(dark);
            const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
            const QSize screen = QGuiApplication::primaryScreen()->availableSize();
            QList<QSize> sizes{f->talvo->mainWindow()->minimumSize()};
            if (screen.width() >= 1300 && screen.height() >= 800)
                sizes << QSize(1300, 800);
            for (const QSize& size : sizes) {
                const QString at =
                    QStringLiteral("%1x%2-%3").arg(size.width()).arg(size.height()).arg(scheme);
                for (const auto& [name, item] : pages) {
                    if (item == SidebarItem::settings)
                        continue;
                    showPage(item, size);
                    shoot(scale + QLatin1String(name) + u'-' + at);
                }
                for (const SettingsItem& page : SettingsItem::allItems()) {
                    showPage(SidebarItem::settings, size, &page);
                    shoot(scale + QStringLiteral("settings-") + page.title.toLower().replace(u' ', u'-') +
                          u'-' + at);
                }
            }
        }
    }
};

QTEST_MAIN(MainWindowFitTest)
#include "tst_main_window_fit.moc"
