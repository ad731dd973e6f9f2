#pragma once

#include <QString>

#include <expected>

// The failures of the account layer. Transport failures of a request (no connection, time-out, TLS) keep the
// network layer's own code and text; `configuration` reports a missing or unusable account-service address
// or API key.
class AuthError
{
public:
    enum class Kind
    {
        keychainError,
        noAccessToken,
        noRefreshToken,
        serverError,
        invalidResponse,
        tokenExpired,
        refreshTokenExpired,
        malformedToken,
        unknown,
        transport,
        configuration,
    };

    AuthError() = default;
    AuthError(Kind kind, int code = 0, QString detail = {})
        : m_kind(kind)
        , m_code(code)
        , m_detail(std::move(detail))
    {}

    static AuthError keychain(int status) { return AuthError(Kind::keychainError, status); }
    // `code` is the network layer's error code, `text` its message (which names no secret).
    static AuthError transportFailure(int code, const QString& text)
    {
        return AuthError(Kind::transport, code, text);
    }
    static AuthError misconfigured(const QString& message)
    {
        return AuthError(Kind::configuration, 0, message);
    }

    Kind kind() const { return m_kind; }
    // The keychain status of keychainError, the network error code of transport.
    int code() const { return m_code; }
    // The human text of transport and configuration failures, and of a keyring that stays locked.
    QString detail() const { return m_detail; }

    // The case name as written in log lines, e.g. "keychainError(-2)" or "noRefreshToken".
    QString description() const;

    friend bool operator==(const AuthError& a, const AuthError& b)
    {
        return a.m_kind == b.m_kind && a.m_code == b.m_code;
    }

private:
    Kind m_kind = Kind::unknown;
    int m_code = 0;
    QString m_detail;
};

template <typename T>
using AuthResult = std::expected<T, AuthError>;
