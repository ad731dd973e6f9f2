/*
 * Answers three HTTP routes from a small token state that tests set and read through the other
 * methods. The constructor binds the routes to signInPage, refresh and profile, and start() sets
 * the HTTP fake going. Two sets of tokens are kept apart: m_grant is what the sign-in page hands
 * out, while m_accessToken and m_refreshToken are what the other two routes accept. setGrant makes
 * them equal; a refresh or revokeTokens changes only the accepted pair. Handlers, setters and
 * getters share this state under m_mutex, and a broken request rule is noted without changing the
 * answer.
 */
#include "FakeAccountService.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Encodes everything but unreserved characters, so a value cannot end its query item early:
// "acc+ess/token=1" becomes "acc%2Bess%2Ftoken%3D1".
QByteArray encoded(const QString& value)
{
    return QUrl::toPercentEncoding(value);
}

} // namespace

FakeAccountService::FakeAccountService()
{
    // The default grant is accepted from the start, without a call to setGrant.
    m_accessToken = m_grant.accessToken;
    m_refreshToken = m_grant.refreshToken;
    // The handlers capture this, so the object must stay at its address while m_http can serve
    // requests.
    m_http.route("GET", QStringLiteral("/api/v1/auth/google"),
                 [this](const HttpFake::Request& r) { return signInPage(r); });
    m_http.route("POST", QStringLiteral("/api/v1/auth/refresh-token"),
                 [this](const HttpFake::Request& r) { return refresh(r); });
    m_http.route("GET", QStringLiteral("/api/v1/users/*"),
                 [this](const HttpFake::Request& r) { return profile(r); });
}

bool FakeAccountService::start()
{
    return m_http.start();
}

QUrl FakeAccountService::baseUrl() const
{
    QUrl url = m_http.url();
    // Dropping the path leaves scheme, host and port.
    url.setPath(QString());
    return url;
}

void FakeAccountService::setGrant(const Grant& grant)
{
    QMutexLocker lock(&m_mutex);
    m_grant = grant;
    // m_rotation keeps its value, so a refresh after a new grant goes on with the next number and
    // does not reissue an earlier name.
    m_accessToken = grant.accessToken;
    m_refreshToken = grant.refreshToken;
}

FakeAccountService::Grant FakeAccountService::grant() const
{
    QMutexLocker lock(&m_mutex);
    return m_grant;
}

QString FakeAccountService::currentAccessToken() const
{
    QMutexLocker lock(&m_mutex);
    return m_accessToken;
}

QString FakeAccountService::currentRefreshToken() const
{
    QMutexLocker lock(&m_mutex);
    return m_refreshToken;
}

void FakeAccountService::revokeTokens()
{
    QMutexLocker lock(&m_mutex);
    // Empty means that no token is accepted; refresh and profile test for it explicitly. m_grant
    // stays, so the sign-in page still hands out its tokens, but they are accepted again only
    // after setGrant.
    m_accessToken.clear();
    m_refreshToken.clear();
}

void FakeAccountService::setProfile(const QByteArray& json, int status)
{
    QMutexLocker lock(&m_mutex);
    // Once set, even to an empty body, this replaces the generated profile for every numeric id.
    m_profile = json;
    m_profileStatus = status;
}

QByteArray FakeAccountService::profileJson(qint64 id)
{
    // Uses no member, so profile() can call it with the mutex held. Only the id varies.
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), id},
                                     {QStringLiteral("email"), QStringLiteral("ada@example.org")},
                                     {QStringLiteral("username"), QStringLiteral("Ada Lovelace")},
                                     {QStringLiteral("provider"), QStringLiteral("google")},
                                     {QStringLiteral("provider_id"), QStringLiteral("g-1815")},
                                     {QStringLiteral("created_at"), QStringLiteral("2025-12-10T08:00:00Z")},
                                     {QStringLiteral("last_login"), QJsonValue::Null}})
        .toJson(QJsonDocument::Compact);
}

void FakeAccountService::setRefreshLifetimes(qint64 expiresIn, qint64 refreshTokenExpiresIn)
{
    QMutexLocker lock(&m_mutex);
    m_refreshExpiresIn = expiresIn;
    m_refreshRefreshExpiresIn = refreshTokenExpiresIn;
}

int FakeAccountService::refreshCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_refreshCount;
}

int FakeAccountService::profileCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_profileCount;
}

int FakeAccountService::signInPageCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_signInPageCount;
}

QStringList FakeAccountService::violations() const
{
    QMutexLocker lock(&m_mutex);
    return m_violations;
}

void FakeAccountService::violation(const QString& what)
{
    // Locking here would deadlock, as QMutex is not recursive by default.
    m_violations.append(what); // the mutex is held by the caller
}

void FakeAccountService::expectApiKey(const HttpFake::Request& request, const QString& endpoint)
{
    // Appends through violation(), so the caller must hold the mutex here too.
    if (request.header("x-api-key") != apiKey().toLatin1())
        violation(endpoint + QStringLiteral(": X-API-Key is missing, wrong or repeated"));
}

HttpFake::Response FakeAccountService::signInPage(const HttpFake::Request& request)
{
    QMutexLocker lock(&m_mutex);
    ++m_signInPageCount;
    // The browser opens this page: it knows neither the user's token nor the application's key.
    if (request.headers.contains("authorization"))
        violation(QStringLiteral("sign-in page: carries Authorization"));
    if (request.headers.contains("x-api-key"))
        violation(QStringLiteral("sign-in page: carries X-API-Key"));
    // Compared fully decoded, so it does not matter whether the client percent-encoded the colon
    // and slash.
    if (request.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) !=
        QLatin1String("com.talvo.oauth:/oauthredirect"))
        violation(QStringLiteral("sign-in page: wrong redirect_uri"));

    // Built from m_grant, not from the accepted tokens, so after a refresh the page still gives
    // the granted pair.
    const QByteArray location =
        "com.talvo.oauth:/oauthredirect?access_token=" + encoded(m_grant.accessToken) +
        "&refresh_token=" + encoded(m_grant.refreshToken) + "&expires_in=" + encoded(m_grant.expiresIn) +
        "&refresh_token_expires_in=" + encoded(m_grant.refreshTokenExpiresIn) +
        "&user_id=" + encoded(m_grant.userId);
    HttpFake::Response response = HttpFake::Response::text("Signed in; returning to Talvo.", 302);
    response.headers.append({"Location", location});
    return response;
}

HttpFake::Response FakeAccountService::refresh(const HttpFake::Request& request)
{
    QMutexLocker lock(&m_mutex);
    // Counted before any check, so refused requests are included.
    ++m_refreshCount;
    const QString endpoint = QStringLiteral("refresh");
    expectApiKey(request, endpoint);
    if (request.headers.contains("authorization"))
        violation(QStringLiteral("refresh: carries Authorization"));
    if (request.header("content-type") != "application/json")
        violation(QStringLiteral("refresh: Content-Type is not application/json"));
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    const QJsonObject object = body.object();
    // A size other than 1 also catches extra members. For a body that is not an object, object is
    // empty and sent becomes an empty string.
    if (!body.isObject() || object.size() != 1 || !object.value(QStringLiteral("refresh_token")).isString())
        violation(QStringLiteral("refresh: the body is not {\"refresh_token\": text}"));
    const QString sent = object.value(QStringLiteral("refresh_token")).toString();
    // Without the isEmpty test, an empty token would match after revokeTokens.
    if (m_refreshToken.isEmpty() || sent != m_refreshToken)
        return HttpFake::Response::json(R"({"detail":"Invalid or expired refresh token"})", 401);

    // Incremented before use: m_rotation starts at 1, so the first refresh issues "access-2" and
    // "refresh-2". The token just sent stops working at once, and sending it again gets 401.
    ++m_rotation;
    m_accessToken = QStringLiteral("access-%1").arg(m_rotation);
    m_refreshToken = QStringLiteral("refresh-%1").arg(m_rotation);
    const QJsonObject answer{{QStringLiteral("access_token"), m_accessToken},
                             {QStringLiteral("refresh_token"), m_refreshToken},
                             {QStringLiteral("token_type"), QStringLiteral("bearer")},
                             {QStringLiteral("expires_in"), m_refreshExpiresIn},
                             {QStringLiteral("refresh_token_expires_in"), m_refreshRefreshExpiresIn}};
    return HttpFake::Response::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

HttpFake::Response FakeAccountService::profile(const HttpFake::Request& request)
{
    QMutexLocker lock(&m_mutex);
    ++m_profileCount;
    expectApiKey(request, QStringLiteral("profile"));
    // The token is checked before the path, so a bad id without a valid token gets 401, not 404.
    if (m_accessToken.isEmpty() || request.header("authorization") != "Bearer " + m_accessToken.toUtf8())
        return HttpFake::Response::json(R"({"detail":"Not authenticated"})", 401);
    bool numeric = false;
    // The last path segment is the id: "/api/v1/users/42" gives 42, while an empty or non-numeric
    // segment leaves numeric false.
    const qint64 id = request.path.section(u'/', -1).toLongLong(&numeric);
    if (!numeric)
        return HttpFake::Response::json(R"({"detail":"Not found"})", 404);
    // The status from setProfile applies here only; the 401 and 404 answers above ignore it.
    return HttpFake::Response::json(m_profile.value_or(profileJson(id)), m_profileStatus);
}
