#include "process/ChildLifetime.h"

#include <QProcess>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

void ChildLifetime::endWithThisProcess(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between the fork and the line above; then nobody would send the signal.
        if (::getppid() != parent)
            ::_exit(127);
    });
}
