#pragma once

#include <QString>

#include <optional>

// Display texts of one model size.
struct ModelDisplayInfo
{
    QString id;
    QString displayName;
    QString icon; // symbol name for Icons::symbol
    QString description;
    std::optional<QString> recommendation;
};

// One entry of the speech-model catalogue as listed for the views.
struct WhisperModelInfo
{
    QString id;       // the size name, e.g. "Small"
    QString name;     // display name
    QString fileName; // inside the models folder
    QString size;     // formatted file size; empty when the file is absent
    quint64 fileSize = 0;
    bool isAvailable = false;
    bool isSelected = false;
    QString description;
    ModelDisplayInfo displayInfo;
};
