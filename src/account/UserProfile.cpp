/*
 * Reads an account profile from JSON and writes it back. Reading runs in fixed steps: parse, check
 * for an object, check the id, then copy the required and the optional texts. The first step that
 * fails ends it with one UserProfileError case, wrapped together with its message. Writing uses
 * the same member names and leaves out the optional texts that are not set.
 */
#include "account/UserProfile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// The case's number becomes the error code, so invalidId is reported as 3; renumbering the enum
// changes the codes callers see.
auto decodingError(UserProfileError error, const QString& detail = {})
{
    return makeError(QStringLiteral("UserProfile"), int(error), userProfileErrorMessage(error, detail));
}

} // namespace

QString userProfileErrorMessage(UserProfileError error, const QString& detail)
{
    switch (error) {
    case UserProfileError::invalidJson:
        return QStringLiteral("The profile is not valid JSON: ") + detail;
    case UserProfileError::notAnObject:
        return QStringLiteral("The profile is not a JSON object.");
    case UserProfileError::invalidId:
        return QStringLiteral("The profile's \"id\" is missing or not an integer.");
    case UserProfileError::missingText:
        return QStringLiteral("The profile's \"%1\" is missing or not text.").arg(detail);
    case UserProfileError::invalidOptionalText:
        return QStringLiteral("The profile's \"%1\" is not text.").arg(detail);
    }
    // Reached only with a number outside the enum, such as a cast integer. Leaving out a default
    // case lets the compiler warn when a new case has no message.
    return detail;
}

Result<UserProfile> UserProfile::fromJson(const QByteArray& json)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return decodingError(UserProfileError::invalidJson, parseError.errorString());
    if (!document.isObject())
        return decodingError(UserProfileError::notAnObject);
    const QJsonObject object = document.object();

    UserProfile profile;
    const QJsonValue id = object.value(QStringLiteral("id"));
    // A missing or non-numeric id also gives 0 here, so isDouble() has to tell it from a real 0.
    // Of the numbers, 7.0 passes as 7, 7.5 fails against its truncated 7, and 1e30 fails because
    // toInteger() answers 0 and then 1.
    const double number = id.toDouble();
    // A whole number beyond the 64-bit range has no integer value: toInteger() would answer its default.
    if (!id.isDouble() || !std::isfinite(number) || std::trunc(number) != number ||
        id.toInteger(0) != id.toInteger(1))
        return decodingError(UserProfileError::invalidId);
    profile.id = id.toInteger();

    // Each pair points at a field of the local profile, so the loop fills it in place; an early
    // return drops the half-filled profile. An empty string counts as text and passes.
    for (const auto& [name, into] : {std::pair{QStringLiteral("email"), &profile.email},
                                     std::pair{QStringLiteral("username"), &profile.username},
                                     std::pair{QStringLiteral("provider"), &profile.provider},
                                     std::pair{QStringLiteral("provider_id"), &profile.provider_id},
                                     std::pair{QStringLiteral("created_at"), &profile.created_at}}) {
        const QJsonValue value = object.value(name);
        if (!value.isString())
            return decodingError(UserProfileError::missingText, name);
        *into = value.toString();
    }
    for (const auto& [name, into] : {std::pair{QStringLiteral("last_login"), &profile.last_login},
                                     std::pair{QStringLiteral("preferences"), &profile.preferences}}) {
        const QJsonValue value = object.value(name);
        // Absent and null both leave the optional empty. Another type, such as a number or an
        // object, fails the whole profile.
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isString())
            return decodingError(UserProfileError::invalidOptionalText, name);
        *into = value.toString();
    }
    return profile;
}

QByteArray UserProfile::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("email"), email},
        {QStringLiteral("username"), username},
        {QStringLiteral("provider"), provider},
        {QStringLiteral("provider_id"), provider_id},
        {QStringLiteral("created_at"), created_at},
    };
    // A member read as null is therefore left out when written, while one holding an empty string
    // is still written.
    if (last_login)
        object.insert(QStringLiteral("last_login"), *last_login);
    if (preferences)
        object.insert(QStringLiteral("preferences"), *preferences);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
