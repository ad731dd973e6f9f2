#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

class HoverCardButton;
class Pasteboard;
class QPlainTextEdit;
class QPushButton;
class UrlOpener;

// The "Support & Feedback" page: a contact card that starts a mail to support (with a button that copies the
// address), the response time, and a feedback box sent as the body of a new mail in the person's mail
// application. The page sends nothing itself.
class SupportView : public QWidget
{
    Q_OBJECT

public:
    static inline const QString supportEmail = QStringLiteral("support@talvo.com");

    SupportView(UrlOpener& opener, Pasteboard& pasteboard, QWidget* parent = nullptr);

    // "mailto:<address>?subject=Talvo%20Feedback&body=" and the text percent-encoded as a mail header value.
    static QByteArray feedbackMailUrl(const QString& feedbackText);
    static QByteArray encodeMailValue(const QString& text);

    QString feedbackText() const;
    HoverCardButton* contactCard() const { return m_contactCard; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* sendButton() const { return m_send; }
    QPlainTextEdit* feedbackEditor() const { return m_editor; }

private:
    void openContact();
    void copyAddress();
    void sendFeedback();

    UrlOpener& m_opener;
    Pasteboard& m_pasteboard;
    HoverCardButton* m_contactCard = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_send = nullptr;
    QPlainTextEdit* m_editor = nullptr;
};
