#pragma once

// Asked before a dictation starts: whether speech could become text at all. A gate that refuses has already
// told the user why.
class RecordingGate
{
public:
    virtual ~RecordingGate() = default;

    virtual bool mayStartRecording() = 0;
};
