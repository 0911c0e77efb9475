// Where the running bundle lies: the main-bundle rule, the install path, its
// copy into a caller's buffer, and the help folder, from programs placed in
// bundles of their own.
#include "MacOnLinux/MainBundle.h"
#include "ZKCore/GetPathName.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

// Runs the probe copied to the given path; returns its lines keyed by their first words.
QMap<QString, QByteArray> runProbe(const QString& program, const QStringList& sizes)
{
    QMap<QString, QByteArray> result;
    QProcess probe;
    probe.start(program, sizes);
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return result;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        const int cut = line.lastIndexOf(' ');
        if (cut > 0)
            result.insert(QString::fromLatin1(line.left(cut)), QByteArray::fromHex(line.mid(cut + 1)));
    }
    return result;
}

} // namespace

class BundlePathsTest : public QObject
{
    Q_OBJECT
private slots:
    void mainBundleRule_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("bundle");
        QTest::newRow("in a bundle") << "/Applications/KLB Installer.app/Contents/MacOS/KLB Installer"
                                     << "/Applications/KLB Installer.app";
        QTest::newRow("plain folder") << "/opt/meridon/bin/installer" << "/opt/meridon/bin";
        QTest::newRow("at the root") << "/installer" << "/";
        QTest::newRow("Contents/MacOS without .app") << "/x/Product/Contents/MacOS/p" << "/x/Product/Contents/MacOS";
        QTest::newRow("below Contents/MacOS") << "/x/A.app/Contents/MacOS/sub/p" << "/x/A.app/Contents/MacOS/sub";
        QTest::newRow("directly in the .app") << "/x/A.app/p" << "/x/A.app";
        QTest::newRow("Contents/MacOSX") << "/x/A.app/Contents/MacOSX/p" << "/x/A.app/Contents/MacOSX";
        QTest::newRow("no folder") << "installer" << "";
    }

    void mainBundleRule()
    {
        QFETCH(QString, executable);
        QFETCH(QString, bundle);
        QCOMPARE(QString::fromStdString(maclinux::bundlePathForExecutable(executable.toStdString())), bundle);
    }

    void copyIntoBuffer_data()
    {
        // The path this test program runs from; sizes relative to its length.
        QTest::addColumn<int>("sizeOverLength"); // size = length + this, or the size itself when absolute
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<int>("copied");         // -1: the whole path
        QTest::newRow("size 0") << 0 << true << 0;
        QTest::newRow("negative size") << -7 << true << 0;
        QTest::newRow("size 1") << 1 << true << 0;
        QTest::newRow("size 2") << 2 << true << 1;
        QTest::newRow("length") << 0 << false << -2;
        QTest::newRow("length + 1") << 1 << false << -1;
        QTest::newRow("length + 100") << 100 << false << -1;
    }

    void copyIntoBuffer()
    {
        QFETCH(int, sizeOverLength);
        QFETCH(bool, absolute);
        QFETCH(int, copied);
        const std::string path = GetInstallPath();
        QCOMPARE(QString::fromStdString(path), QCoreApplication::applicationDirPath());
        const int length = static_cast<int>(path.size());
        const int size = absolute ? sizeOverLength : length + sizeOverLength;
        const int expected = copied == -1 ? length : copied == -2 ? length - 1 : copied;

        QByteArray buffer(qMax(size, 0) + 8, '\x7f');
        int reported = -1;
        GETINSTALLPATH(buffer.data(), size, &reported);
        QCOMPARE(reported, expected);
        if (size < 1) {
            QCOMPARE(buffer, QByteArray(8, '\x7f')); // untouched
            return;
        }
        QCOMPARE(QByteArray(buffer.constData(), expected), QByteArray(path.data(), expected));
        QCOMPARE(buffer.at(expected), '\0');
        // Nothing beyond the terminator, nor beyond the caller's size.
        QCOMPARE(buffer.mid(expected + 1), QByteArray(buffer.size() - expected - 1, '\x7f'));
    }

    void fromPlacedPrograms_data()
    {
        QTest::addColumn<QString>("program");  // where the probe is copied, below a temporary folder
        QTest::addColumn<QString>("bundle");   // what it must report, below the same folder
        QTest::newRow("bundle") << "Apps/KLB Installer.app/Contents/MacOS/KLB Installer"
                                << "Apps/KLB Installer.app";
        QTest::newRow("blanks and non-ASCII") << "Pr\u00f6gramme f\u00fcr alle/\u65e5\u672c  Inst\u00e4ller.app/Contents/MacOS/probe"
                                              << "Pr\u00f6gramme f\u00fcr alle/\u65e5\u672c  Inst\u00e4ller.app";
        QTest::newRow("not in a bundle") << "tools dir \u00e9/probe" << "tools dir \u00e9";
    }

    void fromPlacedPrograms()
    {
        QFETCH(QString, program);
        QFETCH(QString, bundle);
        QTemporaryDir tmp;
        const QString placed = tmp.path() + "/" + program;
        QVERIFY(QDir().mkpath(QFileInfo(placed).absolutePath()));
        QVERIFY(QFile::copy(BUNDLEPATH_PROBE, placed));

        const QByteArray expected = (tmp.path() + "/" + bundle).toUtf8();
        const int length = expected.size();
        const QMap<QString, QByteArray> out = runProbe(
            placed, {"0", QString::number(length), QString::number(length + 1)});
        QVERIFY2(!out.isEmpty(), "the probe did not run");

        QCOMPARE(out.value("install"), expected);
        QCOMPARE(out.value("help"), expected + "/Contents/Resources/English.lproj/KLB Installer Help/help/");
        QCOMPARE(out.value("copy 0 0"), QByteArray("\x7f\x7f"));
        // Cut by its last byte, which may split a character: the caller asked for that many bytes.
        QCOMPARE(out.value(QString("copy %1 %2").arg(length).arg(length - 1)),
                 expected.left(length - 1) + QByteArray("\0\x7f\x7f", 3));
        QCOMPARE(out.value(QString("copy %1 %2").arg(length + 1).arg(length)),
                 expected + QByteArray("\0\x7f\x7f", 3));
    }
};

QTEST_GUILESS_MAIN(BundlePathsTest)
#include "tst_bundlepaths.moc"
