#pragma once

#include <QString>

#include <expected>

// A failure reported by a file, process or network operation. The domain names the reporting type
// (for example "TemplateStorage"); the message is the human text shown to the user.
struct Error
{
    QString domain;
    int code = 0;
    QString message;

    friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> makeError(QString domain, int code, QString message)
{
    return std::unexpected<Error>(Error{std::move(domain), code, std::move(message)});
}
