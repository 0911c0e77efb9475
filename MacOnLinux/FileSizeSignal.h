#pragma once
// A write past the file size limit (ulimit -f) raises SIGXFSZ, whose default
// action ends the process there and then: a writer killed halfway leaves its
// temporary file cut and its lock file in place. While one of these is alive
// the signal is held back for the calling thread, so that such a write fails
// with EFBIG instead and the writer takes its checked way out (removing what
// it made); a signal the hold itself caught is taken away again at its end.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

namespace maclinux {

class FileSizeSignalHeld
{
public:
    FileSizeSignalHeld()
    {
        sigemptyset(&m_signal);
        sigaddset(&m_signal, SIGXFSZ);
        sigset_t pending;
        sigpending(&pending);
        m_alreadyPending = sigismember(&pending, SIGXFSZ) == 1;
        pthread_sigmask(SIG_BLOCK, &m_signal, &m_previous);
    }
    ~FileSizeSignalHeld()
    {
        const int savedErrno = errno;
        sigset_t pending;
        sigpending(&pending);
        if (!m_alreadyPending && sigismember(&pending, SIGXFSZ) == 1) {
            const timespec none = {0, 0};
            while (sigtimedwait(&m_signal, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        errno = savedErrno;
    }
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

private:
    sigset_t m_signal;
    sigset_t m_previous;
    bool m_alreadyPending = false;
};

} // namespace maclinux
