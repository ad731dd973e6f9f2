#include "onboarding/PracticeCard.h"

#include "chat_ui/ChatInputView.h"
#include "chat_ui/MultilineTextField.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "keys/X11KeyAdapter.h"
#include "onboarding/OnboardingWidgets.h"
#include "ui/Fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kFieldWidth = 375;
constexpr int kArrowLift = 30;

// Holds the field and, over it, the arrow raised so that it points down at the field.
class FieldWithArrow : public QWidget
{
public:
    FieldWithArrow(QWidget* field, QWidget* arrow, QWidget* parent)
        : QWidget(parent)
        , m_field(field)
        , m_arrow(arrow)
    {
        field->setParent(this);
        arrow->setParent(this);
        arrow->raise();
        setMinimumWidth(kFieldWidth);
    }

    QSize sizeHint() const override
    {
        return {kFieldWidth, m_field->sizeHint().height() + kArrowLift + m_arrow->sizeHint().height() / 2};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int top = kArrowLift + m_arrow->sizeHint().height() / 2;
        m_field->setGeometry((width() - kFieldWidth) / 2, top, kFieldWidth, height() - top);
        const QSize arrow = m_arrow->sizeHint();
        m_arrow->setGeometry((width() - arrow.width()) / 2, top - kArrowLift - arrow.height() / 2,
                             arrow.width(), arrow.height());
    }

private:
    QWidget* m_field;
    QWidget* m_arrow;
};
} // namespace

PracticeCard::PracticeCard(const ChatUiContext& chat, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 32, 24, 32);
    layout->setSpacing(0);
    layout->addStretch(1);

    auto* title = new QLabel(tr("Try it out!"), this);
    QFont font = Fonts::system(12);
    font.setPixelSize(29);
    title->setFont(font);
    title->setAlignment(Qt::AlignHCenter);
    title->setMaximumWidth(400);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    auto* instructions = new QWidget(this);
    // Wider than the 295 px the texts need with "fn": the name of the key that plays it is longer.
    instructions->setFixedWidth(StepInstructionView::maximumRowWidth);
    m_instructionLayout = new QVBoxLayout(instructions);
    m_instructionLayout->setContentsMargins(0, 0, 0, 0);
    m_instructionLayout->setSpacing(12);
    layout->addWidget(instructions, 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    m_field = new ChatInputView(chat, false);
    m_field->setUsingLocalLLM(false);
    m_field->setAccessibleName(tr("Practice field"));
    m_field->setFixedWidth(kFieldWidth);
    m_field->field()->setPlaceholderText(tr("Dictate or type here"));
    // The composer empties itself after a send; the practice card adds nothing to that. Attaching images or
    // notes and picking a model mean nothing here, so those buttons are not offered.
    m_field->modelButton()->hide();
    for (QToolButton* button : m_field->findChildren<QToolButton*>())
        if (button != m_field->sendButton())
            button->hide();
    m_arrow = new FloatingArrowView(chat.scheduler);
    layout->addWidget(new FieldWithArrow(m_field, m_arrow, this), 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == DefaultsKeys::fnStandInKey.key)
            rebuildInstructions();
    });
    rebuildInstructions();
}

void PracticeCard::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    rebuildInstructions();
}

QString PracticeCard::demoMessage() const
{
    return m_field->text();
}

QStringList PracticeCard::instructions() const
{
    QStringList texts;
    for (const StepInstructionView* row : m_rows)
        texts << row->text();
    return texts;
}

void PracticeCard::rebuildInstructions()
{
    qDeleteAll(m_rows);
    m_rows.clear();
    // Talvo dictates on a tap of Control+Alt, and a second tap ends it; the key that plays fn opens Ask
    // Talvo.
    const QStringList texts =
        m_mode == Mode::pushToTalk
            ? QStringList{tr("Click into the text field below"), tr("Tap Control+Alt and speak"),
                          tr("Tap Control+Alt again to transcribe")}
            : QStringList{tr("Click into the text field below"),
                          tr("Tap Control+Alt to start recording and speak"),
                          tr("Tap Control+Alt again when you're done")};
    for (int i = 0; i < texts.size(); ++i) {
        auto* row = new StepInstructionView(i + 1, texts.at(i), m_instructionLayout->parentWidget());
        m_instructionLayout->addWidget(row);
        // A long key name wraps a row: make room for its second line.
        row->setMinimumHeight(row->heightForWidth(StepInstructionView::maximumRowWidth));
        row->show();
        m_rows.append(row);
    }
}
