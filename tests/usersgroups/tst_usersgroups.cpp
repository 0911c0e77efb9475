#include "ZKComputeControl/UsersAndGroups.h"
#include "tests/support/ProcessAsUser.h"
#include "tests/support/StderrCapture.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

QStringList templateFilesInTmp()
{
    return QDir("/tmp").entryList({"mr_computecontrol.*"}, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class UsersAndGroupsTest : public QObject
{
    Q_OBJECT
private slots:
    void initialValues()
    {
        QCOMPARE(gSystemScope, false);
        QCOMPARE(gAdminGid, gid_t(0));
    }

    void lookups()
    {
        QCOMPARE(getUserName(0), std::string("root"));
        QCOMPARE(getGroupId("root"), gid_t(0));
        std::string name;
        const QByteArray err = captureStderr([&] { name = getUserName(987654); });
        QVERIFY(name.empty());
        QVERIFY2(err.startsWith("System call 'getpwuid_r' failed with errno="), err.constData());
        QCOMPARE(err.count('\n'), 2);
    }

    void missingGroupIsSilent()
    {
        gid_t gid = 0;
        const QByteArray err = captureStderr([&] { gid = getGroupId("no-such-group-meridon"); });
        QCOMPARE(gid, gid_t(4294967295u));
        QVERIFY(err.isEmpty());
        QVERIFY(!isUserInGroup("no-such-group-meridon"));
    }

    void membershipAsRoot()
    {
        if (geteuid() != 0)
            QSKIP("needs root: the superuser may give a file to any group");
        const QStringList before = templateFilesInTmp();
        QVERIFY(isUserInGroup("sudo") || isUserInGroup("root"));
        QCOMPARE(templateFilesInTmp(), before);
    }

    // An unprivileged user outside the group may not give a file to it.
    // Runs this test program again as "nobody", which belongs to no group of interest.
    void membershipAsUnprivilegedUser()
    {
        if (qEnvironmentVariableIsSet("USERSGROUPS_CHILD")) {
            const QStringList before = templateFilesInTmp();
            const gid_t gid = getGroupId("sudo") != gid_t(-1) ? getGroupId("sudo") : getGroupId("root");
            const group* g = getgrgid(gid);
            QVERIFY(g);
            QVERIFY(!isUserInGroup(g->gr_name));
            QCOMPARE(templateFilesInTmp(), before);
            return;
        }
        if (geteuid() != 0)
            QSKIP("needs root to run a child as the user nobody");
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("no user nobody on this machine");
        ProcessAsUser p(nobody->pw_uid, nobody->pw_gid);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("USERSGROUPS_CHILD", "1");
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {"membershipAsUnprivilegedUser"});
        QVERIFY(p.waitForFinished(30000));
        if (p.exitCode() == 3 || p.error() == QProcess::FailedToStart)
            QSKIP("this test program cannot run as the user nobody here");
        QVERIFY2(p.exitCode() == 0, p.readAll().constData());
    }
};

QTEST_GUILESS_MAIN(UsersAndGroupsTest)
#include "tst_usersgroups.moc"
