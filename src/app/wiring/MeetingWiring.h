#pragma once

#include <QObject>

#include <memory>

class AudioManager;
class FolderManager;
class MeetingNoteManager;
class MeetingNoteStorage;
class AuthenticationManager;

// Builds the meeting notes of the application and owns them: the note files, the manager, and the adapters
// to the recording coordinator and the meeting panel. The manager is handed to the transcript router by the
// application entry.
class MeetingWiring : public QObject
{
    Q_OBJECT

public:
    MeetingWiring(AudioManager& audioManager, AuthenticationManager& auth, FolderManager* folderManager,
                  QObject* parent = nullptr);
    ~MeetingWiring() override;

    MeetingNoteManager& manager() const;
    MeetingNoteStorage& storage() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
