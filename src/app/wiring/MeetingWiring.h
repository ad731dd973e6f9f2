#pragma once

#include "app/wiring/MeetingTailKeeper.h"

#include <QObject>

#include <memory>

class DictationWiring;
class FolderManager;
class MeetingNoteManager;
class MeetingNoteStorage;
class AuthenticationManager;
class WhisperManager;

// Builds the meeting notes of the application and owns them: the note files, the manager, the adapters to
// the recording coordinator and the meeting panel, and the keeper of meetings' last words at quit. The
// manager is handed to the transcript router by the application entry.
class MeetingWiring : public QObject
{
    Q_OBJECT

public:
    MeetingWiring(DictationWiring& dictation, WhisperManager& whisper, AuthenticationManager& auth,
                  FolderManager* folderManager, double quitWaitLimit = MeetingTailKeeper::quitWaitLimit,
                  QObject* parent = nullptr);
    ~MeetingWiring() override;

    MeetingNoteManager& manager() const;
    MeetingNoteStorage& storage() const;
    MeetingTailKeeper& tails() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
