#pragma once

#include <QString>

// One user-defaults key with its type, its default and, where stored values can be out of range, a check.
// A stored value that cannot be read as T, or that fails the check, reads as the default.
template <typename T>
struct Setting
{
    QString key;
    T defaultValue{};
    bool (*isValid)(const T&) = nullptr;
};
