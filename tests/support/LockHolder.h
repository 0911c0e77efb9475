#pragma once
// Another program holding the writers' lock of a preferences file: a child
// process that takes flock(LOCK_EX) on the lock file and keeps it until it
// is ended (when this goes) or `seconds` pass.
#include <QByteArray>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

class LockHolder
{
public:
    explicit LockHolder(const QByteArray& lockFile, unsigned seconds = 60)
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || flock(fd, LOCK_EX) != 0)
                _exit(1);
            sleep(seconds);
            _exit(0);
        }
        // Held once a lock of this process's own is refused.
        const int fd = open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        for (int tries = 0; fd >= 0 && m_pid > 0 && tries < 10000; ++tries) {
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                m_held = true;
                break;
            }
            flock(fd, LOCK_UN);
            usleep(1000);
        }
        if (fd >= 0)
            close(fd);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }

    bool held() const { return m_held; }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};
