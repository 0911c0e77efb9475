#pragma once
// Catches what the process writes to standard error while the object lives.
#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

class StderrCapture
{
public:
    StderrCapture()
    {
        file.open();
        fflush(stderr);
        saved = dup(STDERR_FILENO);
        dup2(file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    // Everything written so far; standard error is restored.
    QByteArray text()
    {
        restore();
        file.seek(0);
        return file.readAll();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }

    QTemporaryFile file;
    int saved = -1;
};

// Everything written to standard error while call runs. The text is kept in
// memory, not in a file, so it works while a case has made /tmp unwritable.
template <typename F>
QByteArray captureStderr(F call)
{
    fflush(stderr);
    const int fd = memfd_create("stderr", MFD_CLOEXEC);
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    call();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    QByteArray text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<int>(n));
    close(fd);
    return text;
}
