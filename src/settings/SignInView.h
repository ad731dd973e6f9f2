#pragma once

#include <QUrl>
#include <QWidget>

class AuthenticationManager;
class QLabel;
class QPushButton;
class UrlOpener;

// The page through which a user who is not signed in starts the sign-in. Its button hands the page's window
// to the account manager, which opens the sign-in page in the browser; its link opens the privacy policy. The
// page follows the manager's state and never closes itself: its host moves on once the user is signed in.
class SignInView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isHovering READ isHovering NOTIFY isHoveringChanged)

public:
    // Set when Talvo is built (TALVO_PRIVACY_POLICY_URL).
    static const QUrl privacyPolicyUrl;
    static constexpr int columnMaximumWidth = 400;
    static constexpr int columnInset = 60;

    explicit SignInView(AuthenticationManager& authManager, UrlOpener& opener, QWidget* parent = nullptr);

    // True while the pointer is over the "terms and conditions" link. The link is a button drawn as a link,
    // so that Tab reaches it and Return or Space opens it.
    bool isHovering() const { return m_isHovering; }

Q_SIGNALS:
    void isHoveringChanged(bool isHovering);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHovering(bool hovering);
    void updateState();
    void openPrivacyPolicy();

    AuthenticationManager& m_authManager;
    UrlOpener& m_opener;
    bool m_isHovering = false;
    QWidget* m_topSpace = nullptr;
    QPushButton* m_googleButton = nullptr;
    QPushButton* m_termsLink = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
