#pragma once

#include "chat/Message.h"
#include "ui/ThemeOption.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QWidget>

class MarkdownView;
class QLabel;
class QHBoxLayout;

// One message as a row of the transcript: the user's own messages (role exactly "user") in a grey bubble on
// the right; every other message on the left behind the "✨" avatar, with a tag naming the kind of model
// that answered. Text is Markdown with highlighted code blocks; an image message with a readable image shows
// the image (at most 300 x 300) above its caption; the image is decoded on a worker, its place kept
// meanwhile. The code colours follow the palette's light or dark scheme; the text's fonts, spacing and
// colours come from the theme option the row is given.
class MessageView : public QWidget
{
    Q_OBJECT

public:
    explicit MessageView(const Message& message, QWidget* parent = nullptr,
                         const ThemeOption& themeOption = ThemeOption::docC());

    const Message& message() const { return m_message; }
    const ThemeOption& themeOption() const { return m_themeOption; }
    // Shows a changed message; only this row is laid out again.
    void setMessage(const Message& message);

    bool isUserMessage() const { return m_message.role == QLatin1String("user"); }
    // The tag text ("Cloud AI" or "Local LLM"); empty for a user message.
    QString tagText() const;
    bool showsImage() const { return m_showsImage; }
    // The image's place is shown while a worker decodes it.
    bool isDecodingImage() const { return m_decodingImage; }
    MarkdownView* markdownView() const { return m_markdown; }
    QLabel* imageLabel() const { return m_image; }

    static QString tagText(LLMType type);

Q_SIGNALS:
    // A part of the row that takes the keyboard came or went.
    void tabStopsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitUserBubble();
    void build();
    void fillContent();
    void showImage();
    void showDecodedImage();

    Message m_message;
    ThemeOption m_themeOption;
    bool m_showsImage = false;
    // The image data shown or being decoded, so that a new text for the row does not decode it again.
    QByteArray m_imageShown;
    QFutureWatcher<QImage> m_decoding;
    bool m_decodingImage = false;
    QWidget* m_bubble = nullptr;
    QLabel* m_tag = nullptr;
    QLabel* m_image = nullptr;
    MarkdownView* m_markdown = nullptr;
};
