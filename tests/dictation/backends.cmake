# Tests of the transcription back ends
