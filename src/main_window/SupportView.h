#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

class HoverCardButton;
class Pasteboard;
class QLabel;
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
    // Set when Talvo is built (TALVO_SUPPORT_EMAIL).
    static const QString supportEmail;

    SupportView(UrlOpener& opener, Pasteboard& pasteboard, QWidget* parent = nullptr);

    // "mailto:<address>?subject=Talvo%20Feedback&body=" and the text percent-encoded as a mail header value.
    static QByteArray feedbackMailUrl(const QString& feedbackText);
    static QByteArray encodeMailValue(const QString& text);

    QString feedbackText() const;
    HoverCardButton* contactCard() const { return m_contactCard; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* sendButton() const { return m_send; }
    QPlainTextEdit* feedbackEditor() const { return m_editor; }
    // What became of the last mail handed to the desktop, and the way on when no mail program opens.
    QLabel* mailStatusLabel() const { return m_mailStatus; }

private:
    void openContact();
    void copyAddress();
    void sendFeedback();
    void showMailOutcome(bool handedOver);

    UrlOpener& m_opener;
    Pasteboard& m_pasteboard;
    HoverCardButton* m_contactCard = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_send = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QLabel* m_mailStatus = nullptr;
    bool m_mailFailed = false; // no mail program could be opened: the status reads red
};
