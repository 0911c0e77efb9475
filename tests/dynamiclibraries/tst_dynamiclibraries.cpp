// Loading libraries from the bundle's Frameworks folder. Each case copies
// the probe into a fresh bundle "<tmp>/T.app/Contents/MacOS/probe", places
// the test library in the Frameworks folder under the names it needs and
// runs the probe there, from another working folder, with the process log
// switched on.
#include "MacOnLinux/Preferences.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    QStringList out;    // standard output, line by line
    QByteArray err;     // standard error, whole
    QStringList log;    // the messages of the process log, start entries left out
};

class Bundle
{
public:
    // A bundle at <tmp>/<relative>, e.g. "T.app".
    explicit Bundle(const QString& relative = QStringLiteral("T.app"))
    {
        path = QDir::cleanPath(tmp.path() + "/" + relative);
        QDir().mkpath(path + "/Contents/MacOS");
        QFile::copy(QStringLiteral(DLL_PROBE), path + "/Contents/MacOS/probe");
        const std::string prefs = (tmp.path() + "/Library/Preferences/com.quorv.Meridon.plist").toStdString();
        maclinux::writePlistKey(prefs, "probe_LogLocation",
                                maclinux::PrefValue::fromString((tmp.path() + "/log.txt").toStdString()));
    }

    // Places the test library at <bundle>/<relative>.
    void place(const QString& relative) const
    {
        const QString target = path + "/" + relative;
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(QStringLiteral(DLL_X), target);
    }

    // Runs the probe; a null library path leaves DYLD_LIBRARY_PATH unset.
    Run run(const QStringList& args, const QString& libraryPath = QString()) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", tmp.path());
        env.remove("DYLD_LIBRARY_PATH");
        if (!libraryPath.isNull())
            env.insert("DYLD_LIBRARY_PATH", libraryPath);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(tmp.path());
        p.start(path + "/Contents/MacOS/probe", args);
        p.waitForFinished(30000);
        Run r;
        r.out = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        r.err = p.readAllStandardError();
        QFile f(tmp.path() + "/log.txt");
        if (f.open(QIODevice::ReadOnly)) {
            const QRegularExpression prefix("^\\[probe \\d+\\].{24}: ");
            for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
                QString message = line;
                message.remove(prefix);
                if (!message.startsWith("---probe[") && !message.startsWith("Effective UID is "))
                    r.log << message;
            }
        }
        return r;
    }

    QTemporaryDir tmp;
    QString path;
};

} // namespace

class DynamicLibrariesTest : public QObject
{
    Q_OBJECT

private slots:
    void loadsFromFrameworks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file"); // the file in Contents/Frameworks that must be loaded
        QTest::newRow("x") << "x" << "x.dylib";
        QTest::newRow("x.so") << "x.so" << "x.dylib";
        QTest::newRow("x.SO") << "x.SO" << "x.dylib";
        QTest::newRow("x.So") << "x.So" << "x.dylib";
        QTest::newRow("libx") << "libx" << "libx.dylib";
        QTest::newRow("libx.so") << "libx.so" << "libx.dylib";
        QTest::newRow("libx.SO") << "libx.SO" << "libx.dylib";
        QTest::newRow(".so is never cut") << ".so" << ".so.dylib";
    }

    void loadsFromFrameworks()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        Bundle bundle;
        for (const char* placed : {"x.dylib", "libx.dylib", ".so.dylib"})
            bundle.place(QString("Contents/Frameworks/") + placed);

        const Run run = bundle.run({"load", name, "x_answer"});
        QCOMPARE(run.out, QStringList({"loaded", "x_answer found", "x_answer 42", "free 0"}));
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        QCOMPARE(run.log, QStringList{"Successfully loaded DLL '" + bundle.path + "/Contents/Frameworks/" + file + "'"});
    }

    // A bundle inside another bundle's SharedSupport folder takes its
    // libraries from the Frameworks folder beside it.
    void sharedSupportBundleLoadsBesideIt()
    {
        Bundle bundle("Outer.app/Contents/SharedSupport/T.app");
        bundle.place("../Frameworks/x.dylib");
        const Run run = bundle.run({"load", "x.so", "x_answer"});
        QCOMPARE(run.out, QStringList({"loaded", "x_answer found", "x_answer 42", "free 0"}));
        QCOMPARE(run.log, QStringList{"Successfully loaded DLL '" + bundle.path + "/../Frameworks/x.dylib'"});
    }

    void missingLibrary_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shortName"); // as standard error names it
        QTest::addColumn<QString>("file");      // in Contents/Frameworks, as the log names it
        QTest::newRow("cut") << "nothere.so" << "nothere" << "nothere.dylib";
        QTest::newRow("not a final .so") << "x.so.1" << "x.so.1" << "x.so.1.dylib";
        QTest::newRow("not .so") << "x.s" << "x.s" << "x.s.dylib";
    }

    // Standard error names the library as asked for (after the cut), the log
    // by its full path; both carry the loader's text.
    void missingLibrary()
    {
        QFETCH(QString, name);
        QFETCH(QString, shortName);
        QFETCH(QString, file);
        Bundle bundle;
        bundle.place("Contents/Frameworks/x.dylib");
        const Run run = bundle.run({"load", name});
        QCOMPARE(run.out, QStringList{"null"});

        const QString err = QString::fromUtf8(run.err);
        const QRegularExpression line("^DLL ERROR: loading DLL '(.*)' '(.+)'\\n$");
        const auto e = line.match(err);
        QVERIFY2(e.hasMatch(), qPrintable(err));
        QCOMPARE(e.captured(1), shortName);

        const QString path = bundle.path + "/Contents/Frameworks/" + file;
        QCOMPARE(run.log.size(), 1);
        QCOMPARE(run.log[0], "DLL ERROR: loading DLL '" + path + "' '" + e.captured(2) + "'");
        QVERIFY2(e.captured(2).contains(path), qPrintable(e.captured(2)));
    }

    void missingSymbol_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("text"); // text the report carries
        QTest::newRow("undefined") << "no_such_symbol" << "undefined symbol: no_such_symbol";
        QTest::newRow("null address") << "x_null" << "symbol has a null address";
    }

    // Null, one log entry and one line on standard error, with the same text.
    void missingSymbol()
    {
        QFETCH(QString, symbol);
        QFETCH(QString, text);
        Bundle bundle;
        bundle.place("Contents/Frameworks/x.dylib");
        const Run run = bundle.run({"load", "x", symbol, "x_answer"});
        QCOMPARE(run.out, QStringList({"loaded", symbol + " null", "x_answer found", "x_answer 42", "free 0"}));

        const QString prefix = "DLL ERROR: (" + symbol + "): ";
        QCOMPARE(run.log.size(), 2); // the load, then the one report
        QVERIFY2(run.log[1].startsWith(prefix) && run.log[1].contains(text), qPrintable(run.log[1]));
        QCOMPARE(QString::fromUtf8(run.err), run.log[1] + "\n");
    }

    // A null handle (glibc's RTLD_DEFAULT) finds no symbol, not even one of
    // the running program or of the libraries it uses, and frees nothing;
    // the failure is reported as a missing symbol is.
    void nullHandle_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::newRow("the layer's own") << "GetProcAddress";
        QTest::newRow("the C library's") << "printf";
    }

    void nullHandle()
    {
        QFETCH(QString, symbol);
        Bundle bundle;
        const Run run = bundle.run({"null", symbol});
        QCOMPARE(run.out, QStringList({symbol + " null", "free -1"}));
        const QString report = "DLL ERROR: (" + symbol + "): no library handle";
        QCOMPARE(run.log, QStringList{report});
        QCOMPARE(QString::fromUtf8(run.err), report + "\n");
    }

    void searchPath_data()
    {
        // "@" stands for the bundle's Frameworks folder; a null start leaves the variable unset.
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("first");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("unset") << QString() << 0 << "@"
                               << QStringList({"DYLD_LIBRARY_PATH was (unset)",
                                               "setting of DYLD_LIBRARY_PATH to @ returned 0",
                                               "DYLD_LIBRARY_PATH is now @"});
        QTest::newRow("other folders") << "/opt/a:/opt/b" << 0 << "/opt/a:/opt/b:@"
                                       << QStringList({"DYLD_LIBRARY_PATH was /opt/a:/opt/b",
                                                       "setting of DYLD_LIBRARY_PATH to /opt/a:/opt/b:@ returned 0",
                                                       "DYLD_LIBRARY_PATH is now /opt/a:/opt/b:@"});
        QTest::newRow("already there") << "/opt/a:@" << 0 << "/opt/a:@"
                                       << QStringList{"DYLD_LIBRARY_PATH was /opt/a:@"};
        QTest::newRow("inside a longer text") << "/opt/a@/More" << 0 << "/opt/a@/More"
                                              << QStringList{"DYLD_LIBRARY_PATH was /opt/a@/More"};
    }

    // The first call adds the folder when it is missing; the second returns
    // 0 and logs nothing.
    void searchPath()
    {
        QFETCH(QString, start);
        QFETCH(int, first);
        QFETCH(QString, after);
        QFETCH(QStringList, log);
        Bundle bundle;
        const QString folder = bundle.path + "/Contents/Frameworks";
        const Run run = bundle.run({"dyld"}, start.isNull() ? start : QString(start).replace("@", folder));
        QCOMPARE(run.out, QStringList({"first " + QString::number(first),
                                       "value " + QString(after).replace("@", folder), "second 0"}));
        QStringList expected;
        for (const QString& entry : log)
            expected << QString(entry).replace("@", folder);
        QCOMPARE(run.log, expected);
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    }
};

QTEST_GUILESS_MAIN(DynamicLibrariesTest)
#include "tst_dynamiclibraries.moc"
