// Starts a program and tells when the X server first maps one of its windows: listens to the map events of
// the root window's children (a window manager's frame included), so nothing is polled. Prints one line:
// the milliseconds from the start (just before the fork) to that map, and the program's proportional and
// resident memory in KiB once it has been on screen for the time asked (--stay, default 300 ms); then ends
// the program with SIGTERM, as a session's end does, and adds the milliseconds it took to end (-1 when it had
// not ended after 3 s and was killed). A window counts when it carries the program's _NET_WM_PID (itself, or
// as the child of a frame) and is at least 64 pixels wide, so a tray icon does not. The program finds the
// start's clock reading in TALVO_STARTUP_TRACE.
//
// Usage: map_watch [--stay ms] [--timeout ms] program [arguments...]
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int minimumWidth = 64;

long long nowNs()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<uint32_t> windowPid(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t pidAtom)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

int windowWidth(xcb_connection_t* connection, xcb_window_t window)
{
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &free);
    return reply ? reply->width : 0;
}

// Whether the mapped window, or a window inside it down to two levels (a frame's client), is the
// program's and wide enough.
bool isProgramsWindow(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t pidAtom, pid_t pid,
                      int depth = 0)
{
    if (windowPid(connection, window, pidAtom) == uint32_t(pid) &&
        windowWidth(connection, window) >= minimumWidth)
        return true;
    if (depth >= 2)
        return false;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &free);
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (isProgramsWindow(connection, children[i], pidAtom, pid, depth + 1))
            return true;
    return false;
}

long memoryKiB(pid_t pid, const char* field)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string name;
    long value = 0;
    while (rollup >> name) {
        if (name == field && rollup >> value)
            return value;
        rollup.ignore(1 << 12, '\n');
    }
    return 0;
}

// Milliseconds from SIGTERM to the program's end, or -1 when it had to be killed.
double stop(pid_t pid)
{
    const long long asked = nowNs();
    kill(pid, SIGTERM);
    while (nowNs() - asked < 3000000000LL) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return double(nowNs() - asked) / 1e6;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    long stayMs = 300;
    long timeoutMs = 10000;
    int first = 1;
    while (first + 1 < argc && argv[first][0] == '-') {
        if (strcmp(argv[first], "--stay") == 0)
            stayMs = atol(argv[first + 1]);
        else if (strcmp(argv[first], "--timeout") == 0)
            timeoutMs = atol(argv[first + 1]);
        else
            break;
        first += 2;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: map_watch [--stay ms] [--timeout ms] program [arguments...]\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "map_watch: cannot connect to the X server\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    xcb_flush(connection);

    const long long start = nowNs();
    const pid_t pid = fork();
    if (pid == 0) {
        // Talvo's own timestamps of its start count from here (see StartupTrace).
        setenv("TALVO_STARTUP_TRACE", std::to_string(start).c_str(), 1);
        execvp(argv[first], argv + first);
        fprintf(stderr, "map_watch: cannot start %s: %s\n", argv[first], strerror(errno));
        _exit(127);
    }

    std::optional<long long> mapped;
    const int fd = xcb_get_file_descriptor(connection);
    while (!mapped) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const long long at = nowNs();
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!mapped && isProgramsWindow(connection, map->window, pidAtom, pid))
                    mapped = at;
            }
            free(event);
        }
        if (mapped)
            break;
        if (xcb_connection_has_error(connection) || waitpid(pid, nullptr, WNOHANG) == pid) {
            fprintf(stderr, "map_watch: %s ended before it showed a window\n", argv[first]);
            return 1;
        }
        const long long left = timeoutMs - (nowNs() - start) / 1000000;
        if (left <= 0) {
            fprintf(stderr, "map_watch: %s showed no window within %ld ms\n", argv[first], timeoutMs);
            stop(pid);
            return 1;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 20000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    if (stayMs > 0)
        usleep(useconds_t(stayMs * 1000));
    const long pss = memoryKiB(pid, "Pss:");
    const long rss = memoryKiB(pid, "Rss:");
    const double quitMs = stop(pid);
    xcb_disconnect(connection);
    printf("%.1f %ld %ld %.1f\n", double(*mapped - start) / 1e6, pss, rss, quitMs);
    return 0;
}
