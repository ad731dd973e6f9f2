/*
 * Turns an account failure into short text for log lines: the name of its kind, or the stored
 * message for transport and configuration failures.
 */
#include "account/AuthError.h"

QString AuthError::description() const
{
    switch (m_kind) {
    case Kind::keychainError:
        return QStringLiteral("keychainError(%1)").arg(m_code);
    case Kind::noAccessToken:
        return QStringLiteral("noAccessToken");
    case Kind::noRefreshToken:
        return QStringLiteral("noRefreshToken");
    case Kind::serverError:
        return QStringLiteral("serverError");
    case Kind::invalidResponse:
        return QStringLiteral("invalidResponse");
    case Kind::tokenExpired:
        return QStringLiteral("tokenExpired");
    case Kind::refreshTokenExpired:
        return QStringLiteral("refreshTokenExpired");
    case Kind::malformedToken:
        return QStringLiteral("malformedToken");
    case Kind::unknown:
        return QStringLiteral("unknown");
    case Kind::transport:
        // Without a message the number has to do: code 3 gives "network error 3".
        return m_detail.isEmpty() ? QStringLiteral("network error %1").arg(m_code) : m_detail;
    case Kind::configuration:
        return m_detail;
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // about an unhandled new kind.
    return QStringLiteral("unknown");
}
