#pragma once

#include "HttpFake.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The vendor's account service on loopback: the sign-in page (which redirects to the "com.talvo.oauth"
// callback with the five items), the token refresh with rotating tokens and the user profile. Every request
// is checked for the header fields it must and must not carry; what was wrong is listed in violations().
class FakeAccountService
{
public:
    struct Grant
    {
        QString accessToken = QStringLiteral("acc+ess/token=1");
        QString refreshToken = QStringLiteral("ref+resh/token=1");
        QString expiresIn = QStringLiteral("3600");
        QString refreshTokenExpiresIn = QStringLiteral("86400");
        QString userId = QStringLiteral("42");
    };

    FakeAccountService();

    bool start();
    QUrl baseUrl() const;
    QString apiKey() const
    {
        return QStringLiteral("fake-key-0123456789abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLMNOPQRSTUV");
    }
    HttpFake& http() { return m_http; }

    // What the sign-in page hands out. Its tokens become the valid ones.
    void setGrant(const Grant& grant);
    Grant grant() const;
    // The tokens the service accepts now (they rotate with each refresh).
    QString currentAccessToken() const;
    QString currentRefreshToken() const;
    // Makes the service forget every token, as when the refresh token expired or was revoked.
    void revokeTokens();

    // The profile body of GET /api/v1/users/<id>, and its status.
    void setProfile(const QByteArray& json, int status = 200);
    static QByteArray profileJson(qint64 id);
    // Lifetime of tokens issued by a refresh.
    void setRefreshLifetimes(qint64 expiresIn, qint64 refreshTokenExpiresIn);

    int refreshCount() const;
    int profileCount() const;
    int signInPageCount() const;
    QStringList violations() const;

private:
    HttpFake::Response signInPage(const HttpFake::Request& request);
    HttpFake::Response refresh(const HttpFake::Request& request);
    HttpFake::Response profile(const HttpFake::Request& request);
    void violation(const QString& what);
    void expectApiKey(const HttpFake::Request& request, const QString& endpoint);

    HttpFake m_http;
    mutable QMutex m_mutex;
    Grant m_grant;
    QString m_accessToken;
    QString m_refreshToken;
    int m_rotation = 1;
    qint64 m_refreshExpiresIn = 3600;
    qint64 m_refreshRefreshExpiresIn = 86400;
    std::optional<QByteArray> m_profile;
    int m_profileStatus = 200;
    int m_refreshCount = 0;
    int m_profileCount = 0;
    int m_signInPageCount = 0;
    QStringList m_violations;
};
