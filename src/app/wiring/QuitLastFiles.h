#pragma once

#include <functional>

class AudioRecordingService;

// At an end that cannot wait for the recorder (quit's wait is over): the files of the recordings it is still
// finishing would be deleted with it. They are finished now and taken into the line of segments, as they
// would have been a moment later.
namespace QuitLastFiles {

// How long the files are given to reach the line.
inline constexpr double limit = 1.0;

// Does nothing unless `onTheirWay` (files not in the line yet); else finishes them, and takes events until
// `onTheirWay` is false or `limit` seconds have passed on the application's scheduler.
void finishNow(AudioRecordingService& recorder, const std::function<bool()>& onTheirWay);

} // namespace QuitLastFiles
