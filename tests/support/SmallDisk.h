#pragma once

#include <QString>

// A disk of 256 KiB (a tmpfs: mounting one needs root) at a folder, for saves that run out of room; it is
// unmounted when it goes.
class SmallDisk
{
public:
    static constexpr const char* unavailable =
        "mounting a small tmpfs needs root; a full disk cannot be made here";

    explicit SmallDisk(const QString& dir);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return m_mounted; }
    // Takes all but about 56 KiB of the disk.
    bool fill();
    // Gives back what fill() took.
    bool makeRoom();

private:
    QString m_dir;
    bool m_mounted = false;
};
