#pragma once
// A QProcess whose child runs as another user, with the given supplementary
// groups (Qt 5 has no child-process modifier). A child that cannot drop to
// that user exits with status 3 before it runs anything.
#include <QProcess>

#include <grp.h>
#include <unistd.h>
#include <utility>
#include <vector>

class ProcessAsUser : public QProcess
{
public:
    ProcessAsUser(uid_t uid, gid_t gid, std::vector<gid_t> groups = {})
        : m_uid(uid), m_gid(gid), m_groups(std::move(groups)) {}

protected:
    void setupChildProcess() override
    {
        if (setgroups(m_groups.size(), m_groups.data()) != 0 || setgid(m_gid) != 0 || setuid(m_uid) != 0)
            _exit(3);
    }

private:
    uid_t m_uid;
    gid_t m_gid;
    std::vector<gid_t> m_groups;
};
