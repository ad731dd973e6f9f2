#pragma once

class QProcess;

namespace ChildLifetime {

// Makes the kernel end the program `process` starts (SIGTERM) when this process ends, however it ends,
// kill -9 included. A child whose parent died while it was being started ends at once instead of running on.
// The signal follows the thread that starts the program: start it from a thread that outlives it.
void endWithThisProcess(QProcess& process);

} // namespace ChildLifetime
