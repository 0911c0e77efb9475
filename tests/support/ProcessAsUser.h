#pragma once
// A QProcess whose child runs as another user, with the given supplementary
// groups (Qt 5 has no child-process modifier). Only root with the whole range
// of ids may do that (setgroups needs it): a row that runs a child as another
// user starts with MERIDON_REQUIRE_ANOTHER_USER("what as whom"), so that a
// developer who is not root sees it skip with its reason. A child that only
// needs another environment or folder runs as this same user in a plain
// QProcess, and so runs for everyone. A child that cannot drop to the user
// says so on its standard error and exits with status 3 before it runs
// anything.
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <unistd.h>
#include <utility>
#include <vector>

class ProcessAsUser : public QProcess
{
public:
    ProcessAsUser(uid_t uid, gid_t gid, std::vector<gid_t> groups = {})
        : m_uid(uid), m_gid(gid), m_groups(std::move(groups)) {}

    // Root, and not a user namespace that maps root alone (there setgroups
    // is refused and other ids do not exist).
    static bool canRunAsAnotherUser()
    {
        if (geteuid() != 0)
            return false;
        QFile map(QStringLiteral("/proc/self/uid_map"));
        return map.open(QIODevice::ReadOnly) && map.readAll().simplified() == "0 0 4294967295";
    }

protected:
    void setupChildProcess() override
    {
        const char* step = setgroups(m_groups.size(), m_groups.data()) != 0 ? "setgroups"
                           : setgid(m_gid) != 0                              ? "setgid"
                           : setuid(m_uid) != 0                              ? "setuid"
                                                                             : nullptr;
        if (!step)
            return;
        // Between fork and exec: no locale, no allocation.
        const char* reason = strerrordesc_np(errno);
        for (const char* part : {"ProcessAsUser: ", step, ": ", reason, "\n"})
            (void)!::write(STDERR_FILENO, part, strlen(part));
        _exit(3);
    }

private:
    uid_t m_uid;
    gid_t m_gid;
    std::vector<gid_t> m_groups;
};

#define MERIDON_REQUIRE_ANOTHER_USER(what)                                                         \
    do {                                                                                          \
        if (!ProcessAsUser::canRunAsAnotherUser())                                                \
            QSKIP("needs root (with every user id) to run " what);                                \
    } while (0)
