#include "ZKComputeControl/UsersAndGroups.h"
#include "tests/support/ProcessAsUser.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/SetupTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

QStringList templateFilesInTmp()
{
    return QDir("/tmp").entryList({"mr_computecontrol.*"}, QDir::Files | QDir::Hidden | QDir::System);
}

// What isUserInGroup logs after the group lookup: the path mkstemp made of
// the template (no longer the template) and the descriptor.
const QString kMkstempLine = QStringLiteral("isUserInGroup: mkstemp\\(/tmp/mr_computecontrol\\.(?!XXXXXX)[A-Za-z0-9]{6}\\) returned (\\d+)\n");

bool matches(const QString& pattern, const QString& text)
{
    return QRegularExpression("^" + pattern + "$").match(text).hasMatch();
}

// Adds a line to /etc/group (in a private root only).
bool addGroupLine(const QByteArray& line)
{
    QFile groups("/etc/group");
    return groups.open(QIODevice::Append) && groups.write(line + "\n") == line.size() + 1;
}

// A group entry of about `size` bytes: the name, the id and many members.
QByteArray largeGroupLine(const QByteArray& name, gid_t gid, int size)
{
    QByteArray line = name + ":x:" + QByteArray::number(gid) + ":";
    for (int i = 0; line.size() < size; ++i)
        line += (i ? "," : "") + QByteArray("member") + QByteArray::number(i);
    return line;
}

} // namespace

class UsersAndGroupsTest : public QObject
{
    Q_OBJECT

    meridontest::LogTail m_log;
    QTemporaryDir m_logDir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_logDir.isValid());
        m_log.open(m_logDir.filePath("process.log"));
    }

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
        m_log.take();
        const QStringList before = templateFilesInTmp();
        QVERIFY(!isUserInGroup("no-such-group-meridon"));
        // No file is made for a group that is not there.
        QCOMPARE(m_log.take(), QStringList{"isUserInGroup: getGroupId no-such-group-meridon returned -1\n"});
        QCOMPARE(templateFilesInTmp(), before);
    }

    // The superuser may give the file to any group it names, so the answer is
    // yes, by the system's own word, and the file is gone afterwards.
    void membershipAsRoot()
    {
        // Inside, the temporary file the lookup makes lands in the private /tmp.
        MERIDON_CASE_IN_PRIVATE_ROOT();
        if (geteuid() != 0)
            QSKIP("needs root: the superuser may give a file to any group");
        const QStringList before = templateFilesInTmp();
        m_log.take();
        QVERIFY(isUserInGroup("root"));
        const QStringList lines = m_log.take();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QString("isUserInGroup: getGroupId root returned 0\n"));
        QVERIFY2(matches(kMkstempLine, lines[1]), qPrintable(lines[1]));
        QCOMPARE(lines[2], QString("isUserInGroup: fchown succeeded\n"));
        QCOMPARE(templateFilesInTmp(), before);
    }

    // An id of 2147483648 or above counts as no group, even for the superuser.
    void groupIdAboveSignedRange()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QVERIFY(addGroupLine("meridonhigh:x:3000000000:"));
        QCOMPARE(getGroupId("meridonhigh"), gid_t(3000000000u));
        const QStringList before = templateFilesInTmp();
        m_log.take();
        QVERIFY(!isUserInGroup("meridonhigh"));
        QCOMPARE(m_log.take(), QStringList{"isUserInGroup: getGroupId meridonhigh returned -1294967296\n"});
        QCOMPARE(templateFilesInTmp(), before);
    }

    void largeGroupEntry_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("found");
        // The first buffer is 1024 bytes here and doubles on each of at most
        // 10 attempts, up to 512 KiB. The entry takes its line and a pointer
        // for each member: about 1.7 times the line's size.
        QTest::newRow("fits the first buffer") << 200 << true;
        QTest::newRow("a few attempts") << 2000 << true;
        QTest::newRow("the last attempt") << 220000 << true;
        QTest::newRow("beyond the last attempt") << 400000 << false;
    }

    // A group entry larger than the lookup buffer is found by growing the buffer.
    void largeGroupEntry()
    {
        QFETCH(int, size);
        QFETCH(bool, found);
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QVERIFY(addGroupLine(largeGroupLine("meridonbig", 4242, size)));
        QCOMPARE(getGroupId("meridonbig"), found ? gid_t(4242) : gid_t(-1));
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
            const QByteArray name = g->gr_name;
            m_log.take();
            QVERIFY(!isUserInGroup(name.constData()));
            QCOMPARE(templateFilesInTmp(), before);
            const QStringList lines = m_log.take();
            QCOMPARE(lines.size(), 3);
            QCOMPARE(lines[0], QString("isUserInGroup: getGroupId %1 returned %2\n").arg(QString(name)).arg(gid));
            const QRegularExpressionMatch made = QRegularExpression("^" + kMkstempLine + "$").match(lines[1]);
            QVERIFY2(made.hasMatch(), qPrintable(lines[1]));
            QCOMPARE(lines[2], QString("isUserInGroup: fchown(%1, -1, %2) returned -1\n\n%3\n")
                                   .arg(made.captured(1)).arg(gid).arg(QString::fromLocal8Bit(strerror(EPERM))));
            return;
        }
        MERIDON_REQUIRE_ANOTHER_USER("this program as the user nobody");
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("no user nobody on this machine");
        ProcessAsUser p(nobody->pw_uid, nobody->pw_gid);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("USERSGROUPS_CHILD", "1");
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {"membershipAsUnprivilegedUser"});
        QVERIFY2(p.waitForFinished(120000), "waited for this program run as a user without rights");
        if (p.error() == QProcess::FailedToStart)
            QSKIP(qPrintable("the user nobody cannot start this test program here: " + p.errorString()));
        QVERIFY2(p.exitCode() == 0, p.readAll().constData());
    }
};

QTEST_GUILESS_MAIN(UsersAndGroupsTest)
#include "tst_usersgroups.moc"
