#pragma once

#include <QVariantMap>
#include <QtGlobal>

#include <optional>

// The recording a piece of audio, its transcript or the end of its line of segments comes from. Every start
// the recording coordinator accepts begins a recording with an id of its own (never 0), for a meeting or for
// a dictation; what was recorded keeps it however the coordinator's mode changes afterwards.
struct RecordingOrigin
{
    static inline const QString idKey = QStringLiteral("recordingId");
    static inline const QString meetingKey = QStringLiteral("meeting");

    quint64 id = 0;
    bool meeting = false;

    bool operator==(const RecordingOrigin&) const = default;

    // The keys it adds to an announcement of a segment or of a recording's end.
    void addTo(QVariantMap& payload) const
    {
        payload.insert(idKey, QVariant::fromValue<qulonglong>(id));
        payload.insert(meetingKey, meeting);
    }
    // Nothing when the announcement does not say.
    static std::optional<RecordingOrigin> from(const QVariantMap& payload)
    {
        const QVariant id = payload.value(idKey);
        const QVariant meeting = payload.value(meetingKey);
        if (id.typeId() != QMetaType::ULongLong || meeting.typeId() != QMetaType::Bool)
            return std::nullopt;
        return RecordingOrigin{id.toULongLong(), meeting.toBool()};
    }
};
