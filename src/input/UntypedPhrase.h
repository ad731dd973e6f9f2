#pragma once

#include <QList>
#include <QString>

// A dictated phrase that quit takes back from the way to its field: nothing of it is known to be typed.
struct UntypedPhrase
{
    QString text;
    // Its paste keys went out and the field had not read it yet: the field may still paste it, or never.
    bool mayHaveBeenTyped = false;

    bool operator==(const UntypedPhrase& other) const = default;
};
