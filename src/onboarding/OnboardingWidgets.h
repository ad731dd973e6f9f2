#pragma once

#include "scheduler/Scheduler.h"

#include <QScrollArea>
#include <QString>
#include <QWidget>

class QLabel;
class QPainter;
class QVBoxLayout;
class WhisperManager;

// The small widgets the pages of the first-run guide share.

// A column for benefit rows, centred as a block where `parent` places it, its rows aligned on the left.
QWidget* benefitColumn(QVBoxLayout*& rows, QWidget* parent);

// Moves the keyboard to the control the person uses next, ringed as after a Tab: the style draws the ring
// only once the window has seen the keyboard move, and a guide walked with Return alone never sees a Tab.
void giveKeyboardTo(QWidget* control);

// Text styles of the guide's pages. Labels show plain text, centred and wrapped.
namespace OnboardingText {
enum class Style
{
    title,    // a page's large bold title
    subtitle, // the line under a page's badge
    headline, // a confirmation line
    body,     // explanations, in the secondary colour
    caption,  // small print under a button, in the secondary colour
    warning   // a problem the person has to act on
};
QLabel* label(const QString& text, Style style, QWidget* parent);
// A row of a green check mark and a headline text.
QWidget* confirmation(const QString& text, QWidget* parent);
} // namespace OnboardingText

// A scroll area whose page keeps the height its wrapped texts need at the width it is given (left to itself,
// the area squeezes such a page to the viewport's height), and which asks for that height.
class StepScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit StepScrollArea(QWidget* page, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitPage();
};

// The skeleton of the permission-style pages: a header column, a content column and a button column, centred
// together. Where the page is too low for all three, the header and content scroll and the buttons stay
// below them in sight. Pages fill the three columns through their layouts.
class PermissionStepLayout : public QWidget
{
    Q_OBJECT

public:
    static constexpr int sectionSpacing = 16;
    static constexpr int outerPadding = 24;

    explicit PermissionStepLayout(QWidget* parent = nullptr);

    QVBoxLayout* header() const { return m_header; }
    QVBoxLayout* content() const { return m_content; }
    QVBoxLayout* buttons() const { return m_buttons; }
    // The header and content, scrolled where the page is too low for them.
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    QVBoxLayout* m_header = nullptr;
    QVBoxLayout* m_content = nullptr;
    QVBoxLayout* m_buttons = nullptr;
    QScrollArea* m_scroll = nullptr;
};

// "Step 3 of 6" in small secondary text over a large bold title.
class StepHeader : public QWidget
{
    Q_OBJECT

public:
    StepHeader(int step, int total, const QString& title, QWidget* parent = nullptr);

    void setStep(int step, int total);
    void setTitle(const QString& title);
    QString stepText() const;
    QString title() const;

private:
    QLabel* m_step = nullptr;
    QLabel* m_title = nullptr;
};

// A symbol on a pale blue disc, the badge at the top of a permission page.
class PermissionIcon : public QWidget
{
    Q_OBJECT

public:
    static constexpr int diameter = 100;
    static constexpr int symbolSize = 40;

    explicit PermissionIcon(const QString& symbol, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {diameter, diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// One benefit line: a blue symbol and a text, packed to the left so that the rows of a column (see
// benefitColumn()) line their symbols up. A text that contains "Press" stands for the instruction
// to find the keyboard's globe key, and is shown as "Find 'Press", the globe symbol and "key to'".
class PermissionBenefitRow : public QWidget
{
    Q_OBJECT

public:
    PermissionBenefitRow(const QString& icon, const QString& text, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    QString text() const { return m_text; }
    // True when the row shows the globe-key instruction in place of its text.
    bool showsKeyInstruction() const { return m_keyInstruction; }
    // What the row reads, as a screen reader would hear it.
    QString shownText() const;
    // The width the row takes with its text on one line.
    int oneLineWidth() const;
    QSize sizeHint() const override;

private:
    QString m_icon;
    QString m_text;
    bool m_keyInstruction = false;
};

// The thin bar of the speech-model download, shown only while a download runs, with a line of words under it
// ("Downloading the speech model: 120 of 465 MB"). The fraction is clamped to 0..1; an unknown size (a
// negative fraction) shows the bar without a fill length.
class DownloadProgressView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int barHeight = 4;
    static constexpr int sidePadding = 12;

    explicit DownloadProgressView(WhisperManager& whisperManager, QWidget* parent = nullptr);

    // The fraction a bar shows for a reported one: clamped to 0..1; 0 while the size is unknown.
    static double shownProgress(double reported);
    // A negative (or not-a-number) fraction: the server did not say how large the file is.
    static bool isIndeterminate(double reported);
    // The fill of `track` for a reported fraction; never wider than the track nor of negative width.
    static QRectF fillGeometry(const QRectF& track, double reported);
    // The track and its fill for a reported fraction, in the colours of `palette`.
    static void paintBar(QPainter& painter, const QRectF& track, double reported, const QPalette& palette);

    double shownProgress() const;
    bool isIndeterminate() const;
    QRectF trackRect() const;
    QRectF fillRect() const;
    // The line under the bar: what is downloaded and how far it is, in megabytes.
    QLabel* textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    WhisperManager& m_whisper;
    QLabel* m_text = nullptr;
};

// A numbered instruction: a blue disc with the number, then the text.
class StepInstructionView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maximumRowWidth = 400;

    StepInstructionView(int number, const QString& text, QWidget* parent = nullptr);

    int number() const { return m_number; }
    QString text() const;

private:
    int m_number = 0;
    QLabel* m_text = nullptr;
};

// A blue arrow pointing down that bobs 0 to 10 points and back each second while it is shown.
class FloatingArrowView : public QWidget
{
    Q_OBJECT

public:
    static constexpr double travel = 10.0;
    static constexpr double period = 1.0; // seconds for one way
    static constexpr int arrowSize = 24;

    explicit FloatingArrowView(Scheduler& scheduler, QWidget* parent = nullptr);
    ~FloatingArrowView() override;

    double offsetY() const { return m_offsetY; }
    bool isBobbing() const { return m_timer != 0; }

    QSize sizeHint() const override { return {arrowSize, arrowSize + int(travel)}; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();
    void stop();

    Scheduler& m_scheduler;
    Scheduler::TimerId m_timer = 0;
    double m_startedAt = 0;
    double m_offsetY = 0;
};
