/*
 * Creates the meeting services in the order they depend on each other, connects them and takes
 * them down again. Storage, recorder and panel reach the manager as plain pointers, while the tail
 * keeper works on the manager together with the dictation side's audio manager and segment queue.
 * Starting the manager is the constructor's last step; when its loading ends, the keeper takes up
 * the kept words. The accessors hand out references that end with this object.
 */
#include "app/wiring/MeetingWiring.h"

#include "app/wiring/AudioManagerMeetingRecorder.h"
#include "app/wiring/AuthenticationSignInState.h"
#include "app/wiring/DictationWiring.h"
#include "app/wiring/MeetingHUDManager.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNoteStorage.h"

// Members in the order they are built; they go in reverse, so each goes before what it uses.
struct MeetingWiring::Parts
{
    std::unique_ptr<AuthenticationSignInState> signIn;
    std::unique_ptr<MeetingNoteStorage> storage;
    std::unique_ptr<AudioManagerMeetingRecorder> recorder;
    std::unique_ptr<MeetingHUDManager> panel;
    std::unique_ptr<MeetingNoteManager> manager;
    std::unique_ptr<MeetingTailKeeper> tails;
};

MeetingWiring::MeetingWiring(DictationWiring& dictation, WhisperManager& whisper, AuthenticationManager& auth,
                             FolderManager* folderManager, double quitWaitLimit, QObject* parent)
    : QObject(parent)
    , m_parts(std::make_unique<Parts>())
{
    Parts& p = *m_parts;
    AudioManager& audioManager = dictation.audioManager();
    p.signIn = std::make_unique<AuthenticationSignInState>(auth);
    p.storage = std::make_unique<MeetingNoteStorage>(MeetingNoteStorage::defaultFolder());
    p.recorder = std::make_unique<AudioManagerMeetingRecorder>(audioManager, p.signIn.get());
    p.panel = std::make_unique<MeetingHUDManager>(audioManager);
    MeetingNoteManager::Services services;
    services.storage = p.storage.get();
    services.recorder = p.recorder.get();
    services.panel = p.panel.get();
    services.folderManager = folderManager;
    p.manager = std::make_unique<MeetingNoteManager>(services);
    // The last words of meetings that an earlier quit could not wait for reach their notes once listed.
    p.tails = std::make_unique<MeetingTailKeeper>(*p.manager, audioManager, dictation.segmentQueue(), whisper,
                                                  KeptMeetingAudio(KeptMeetingAudio::defaultFolder()),
                                                  quitWaitLimit);
    // The dictation wiring is captured by reference, so it has to outlive the keeper.
    p.tails->setDictationTyping([&dictation] { return dictation.isTypingLastPhrases(); });
    // Runs whenever loading ends, not just the first time. With the keeper as context, the
    // connection goes when the keeper does, so the manager's later teardown cannot reach the
    // emptied pointer.
    connect(p.manager.get(), &MeetingNoteManager::isLoadingChanged, p.tails.get(), [this] {
        if (!m_parts->manager->isLoading())
            m_parts->tails->resumeKeptTails();
    });
    // Comes after the connection, so that no change of loading during the start is missed.
    p.manager->start();
}

MeetingWiring::~MeetingWiring()
{
    // What was handed over is written before the process ends.
    m_parts->tails.reset();
    // The keeper holds a reference to the manager and so went first; the storage is still there
    // for whatever the manager hands over as it goes.
    m_parts->manager.reset();
    m_parts->storage->waitForIdle();
}

MeetingNoteManager& MeetingWiring::manager() const
{
    return *m_parts->manager;
}

MeetingNoteStorage& MeetingWiring::storage() const
{
    return *m_parts->storage;
}

MeetingTailKeeper& MeetingWiring::tails() const
{
    return *m_parts->tails;
}
