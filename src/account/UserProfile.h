#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Why a profile could not be read. Errors of the domain "UserProfile" carry the case's number as their code;
// the detail is the parser's words or the member's name.
enum class UserProfileError
{
    invalidJson = 1,
    notAnObject,
    invalidId,
    missingText,
    invalidOptionalText,
};

QString userProfileErrorMessage(UserProfileError error, const QString& detail = {});

// The signed-in user's account profile as the account service sends it.
struct UserProfile
{
    qint64 id = 0;
    QString email;
    QString username;
    QString provider;
    QString provider_id;
    QString created_at; // the service's text, kept as it came
    std::optional<QString> last_login;
    std::optional<QString> preferences;

    // Every member but the last two is required; those two may be absent or null.
    static Result<UserProfile> fromJson(const QByteArray& json);
    QByteArray toJson() const;

    friend bool operator==(const UserProfile&, const UserProfile&) = default;
};
