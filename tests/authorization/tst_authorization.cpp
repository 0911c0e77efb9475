#include "MacPlatform/MacDoAuthorizedCommand.h"

#include <QtTest>

#include <unistd.h>

namespace {

// Captures what a call writes to standard error.
template <typename F>
QByteArray captureStderr(F call)
{
    fflush(stderr);
    QTemporaryFile file;
    file.open();
    const int saved = dup(2);
    dup2(file.handle(), 2);
    call();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    file.seek(0);
    return file.readAll();
}

} // namespace

class AuthorizationTest : public QObject
{
    Q_OBJECT
private slots:
    void rootHoldsRightAtOnce()
    {
        if (geteuid() != 0)
            QSKIP("needs root");
        AuthorizationRef ref = nullptr;
        QVERIFY(createAuthority(&ref));
        QVERIFY(ref);
        bool ok = false;
        const char* args[] = {"-u", nullptr};
        const QByteArray err = captureStderr([&] { ok = runCommandWithAuthority(ref, "/usr/bin/id", args); });
        QVERIFY(ok);
        QCOMPARE(err, QByteArray("0\n"));
        freeAuthority(&ref);
        QVERIFY(!ref);
    }
};

QTEST_GUILESS_MAIN(AuthorizationTest)
#include "tst_authorization.moc"
