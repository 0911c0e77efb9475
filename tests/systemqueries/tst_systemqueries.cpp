// The OS version with its log entries, and the modifier keys and mouse
// buttons held now: the mapping through values fed to the stand-ins, and the
// window system's own state through key and mouse events sent to a window.
#include "MacOnLinux/Gui/InputState.h"
#include "MacOnLinux/SystemInfo.h"
#include "MacXUtils/Logging.h"
#include "MacXUtils/MacSystemQueries.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

using maclinux::OperatingSystemVersion;
// Registering the optional version lets it travel through a QTest data column and back out through
// QFETCH.
Q_DECLARE_METATYPE(std::optional<OperatingSystemVersion>)

namespace {

// Builds an engaged optional from three numbers, so each data row can write a system version in
// one call.
std::optional<OperatingSystemVersion> version(long major, long minor, long patch)
{
    OperatingSystemVersion v;
    v.majorVersion = major;
    v.minorVersion = minor;
    v.patchVersion = patch;
    return v;
}

} // namespace

// The log file lives in tmp for the whole run, and logRead lets each test see only the entries its
// own calls added.
class SystemQueriesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Byte offset into the log already handed out by newEntries; it only grows, so each entry is
    // seen by exactly one test.
    qint64 logRead = 0;

    // The log's entries written since the last call, without their prefix.
    QStringList newEntries()
    {
        // This path must match the one given to OpenMacLogWithBanner in initTestCase.
        QFile f(tmp.path() + "/log.txt");
        // If the log cannot be opened or the seek fails, the result is an empty list, so a
        // comparison against an expected entry fails.
        if (!f.open(QIODevice::ReadOnly) || !f.seek(logRead))
            return {};
        const QByteArray text = f.readAll();
        // Moving the offset by the bytes just read makes the next call start right after this
        // batch.
        logRead += text.size();
        QStringList entries;
        for (const QString& line : QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts))
            entries << QString(line).remove(QRegularExpression("^\\[tst \\d+\\].{24}: "));
        return entries;
    }

private slots:
    void initTestCase()
    {
        // The banner "tst" is the tag that the prefix pattern in newEntries expects.
        OpenMacLogWithBanner((tmp.path() + "/log.txt").toUtf8().constData(), "tst");
        QVERIFY(FELogging());
        // Drops whatever the log wrote when it opened, so the first osVersion row sees only its
        // own entry.
        newEntries(); // the start entries
    }

    void cleanup()
    {
        // Values set by one row must not leak into the next. Feeding nullopt clears the fed
        // modifiers and buttons, so later tests read the state held in the window system.
        maclinux::resetSystemInfo();
        maclinux::feedModifierFlags(std::nullopt);
        maclinux::feedPressedMouseButtons(std::nullopt);
    }

    void osVersion_data()
    {
        QTest::addColumn<double>("appKit");
        QTest::addColumn<std::optional<OperatingSystemVersion>>("system"); // none: no answer
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("entry");
        const auto none = std::optional<OperatingSystemVersion>();
        const auto elCapitan = version(10, 11, 4);
        // The entry used when the AppKit number alone decides: %1 is the minor and %2 is the
        // AppKit number with six decimals.
        const QString old = "App is running under 10.%1 (minor not available)- AppKit %2";
        const QString asked = "App is running under 10.%1 [NSProcessInfo processInfo]";
        const QString warning = "**** WARNING **** OS Version could not be determined";
        // Rows up to 1138.0 give 6 and the "or earlier" wording, and a known system version does
        // not change that.
        QTest::newRow("0") << 0.0 << none << 6 << "App is running under 10.6 or earlier (minor not available)- AppKit 0.000000";
        QTest::newRow("1138.0") << 1138.0 << none << 6 << "App is running under 10.6 or earlier (minor not available)- AppKit 1138.000000";
        QTest::newRow("1138.0, with OS") << 1138.0 << elCapitan << 6 << "App is running under 10.6 or earlier (minor not available)- AppKit 1138.000000";
        // From 1138.5 to 1186.9 the result is 7, from 1187.0 to 1264.9 it is 8, and at exactly
        // 1265.0 it is 9. In all of these the system version is ignored.
        QTest::newRow("1138.5") << 1138.5 << none << 7 << old.arg(7).arg("1138.500000");
        QTest::newRow("1138.5, with OS") << 1138.5 << elCapitan << 7 << old.arg(7).arg("1138.500000");
        QTest::newRow("1186.9") << 1186.9 << none << 7 << old.arg(7).arg("1186.900000");
        QTest::newRow("1187.0") << 1187.0 << none << 8 << old.arg(8).arg("1187.000000");
        QTest::newRow("1187.0, with OS") << 1187.0 << elCapitan << 8 << old.arg(8).arg("1187.000000");
        QTest::newRow("1264.9") << 1264.9 << elCapitan << 8 << old.arg(8).arg("1264.900000");
        QTest::newRow("1265.0") << 1265.0 << none << 9 << old.arg(9).arg("1265.000000");
        QTest::newRow("1265.0, with OS") << 1265.0 << elCapitan << 9 << old.arg(9).arg("1265.000000");
        // Above 1265.0 the system version decides. Without one the result is 10 with the warning;
        // with 10.11.4 the result is its minor, 11, logged as "11.4".
        QTest::newRow("1265.5") << 1265.5 << none << 10 << warning;
        QTest::newRow("1265.5, with OS") << 1265.5 << elCapitan << 11 << asked.arg("11.4");
        // The major is never checked: 11.2.1 yields 2 and is logged as "10.2.1".
        QTest::newRow("major not consulted") << 1265.5 << version(11, 2, 1) << 2 << asked.arg("2.1");
        // With no AppKit the system version also decides: 6.1.0 gives 1 and "10.1.0".
        QTest::newRow("no AppKit") << maclinux::kAppKitVersionNoAppKit << version(6, 1, 0) << 1 << asked.arg("1.0");
    }

    // One result, one log entry.
    void osVersion()
    {
        QFETCH(double, appKit);
        QFETCH(std::optional<OperatingSystemVersion>, system);
        QFETCH(int, expected);
        QFETCH(QString, entry);
        // Both values are set before MacOSVersion reads them.
        maclinux::setAppKitVersionNumber(appKit);
        maclinux::setOperatingSystemVersion(system);
        QCOMPARE(MacOSVersion(), expected);
        // Comparing against a one-element list also proves that no extra entry was written.
        QCOMPARE(newEntries(), QStringList{entry});
    }

    // Left to itself the stand-in reports no AppKit and the running kernel's
    // release as the system version.
    void osVersionOfThisMachine()
    {
        // Takes the major, minor and an optional patch from the kernel release. For example,
        // "6.1.0-18-amd64" gives 6, 1 and 0; a missing patch captures empty text, and toInt turns
        // that into 0.
        const auto release = QRegularExpression("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?").match(QSysInfo::kernelVersion());
        QVERIFY2(release.hasMatch(), qPrintable(QSysInfo::kernelVersion()));
        const int minor = release.captured(2).toInt();
        const int patch = release.captured(3).toInt();
        // The no-AppKit value must compare above 1265.0, because that is what sends MacOSVersion
        // to the system version.
        QVERIFY(maclinux::appKitVersionNumber() > 1265.0);
        // The result is the kernel's minor, since the major is not consulted.
        QCOMPARE(MacOSVersion(), minor);
        QCOMPARE(newEntries(), QStringList{QString("App is running under 10.%1.%2 [NSProcessInfo processInfo]").arg(minor).arg(patch)});
    }

    void releaseNumbers_data()
    {
        QTest::addColumn<QByteArray>("release");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("patch");
        // A tag after a number is ignored, a missing patch reads as 0, and a release with no
        // leading digits gives all zeros.
        QTest::newRow("Debian") << QByteArray("6.1.0-18-amd64") << 6 << 1 << 0;
        QTest::newRow("three numbers and a tag") << QByteArray("6.18.44-fc-v1607") << 6 << 18 << 44;
        QTest::newRow("two numbers") << QByteArray("5.10") << 5 << 10 << 0;
        QTest::newRow("tag after minor") << QByteArray("4.19-rc3") << 4 << 19 << 0;
        QTest::newRow("no numbers") << QByteArray("abc") << 0 << 0 << 0;
    }

    void releaseNumbers()
    {
        QFETCH(QByteArray, release);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, patch);
        const OperatingSystemVersion v = maclinux::versionFromRelease(release.constData());
        // The fields are long, so the int columns are widened; QCOMPARE needs both sides to have
        // the same type.
        QCOMPARE(v.majorVersion, long(major));
        QCOMPARE(v.minorVersion, long(minor));
        QCOMPARE(v.patchVersion, long(patch));
    }

    void modifierMapping_data()
    {
        using namespace maclinux;
        QTest::addColumn<qulonglong>("flags");
        QTest::addColumn<int>("expected");
        // Command maps to Qt's Control and Control maps to Qt's Meta, as the rows below confirm.
        QTest::newRow("Command and Shift") << qulonglong(kModifierFlagCommand | kModifierFlagShift)
                                           << int(Qt::ControlModifier | Qt::ShiftModifier);
        // Caps Lock is never reported, whether alone or with Shift.
        QTest::newRow("Caps Lock alone") << qulonglong(kModifierFlagCapsLock) << 0;
        QTest::newRow("Control") << qulonglong(kModifierFlagControl) << int(Qt::MetaModifier);
        QTest::newRow("Option") << qulonglong(kModifierFlagOption) << int(Qt::AltModifier);
        QTest::newRow("all four") << qulonglong(kModifierFlagShift | kModifierFlagControl | kModifierFlagOption | kModifierFlagCommand)
                                  << int(Qt::ShiftModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier);
        // Only Shift, Control, Option and Command pass through. Caps Lock, numeric pad, help,
        // function and the low 16 bits all map to 0.
        QTest::newRow("dropped flags") << qulonglong(kModifierFlagCapsLock | kModifierFlagNumericPad | kModifierFlagHelp
                                                     | kModifierFlagFunction | 0xffff)
                                       << 0;
        QTest::newRow("Shift with Caps Lock") << qulonglong(kModifierFlagShift | kModifierFlagCapsLock) << int(Qt::ShiftModifier);
    }

    void modifierMapping()
    {
        QFETCH(qulonglong, flags);
        QFETCH(int, expected);
        // The fed flags replace the window system's state for this row, and cleanup clears them.
        maclinux::feedModifierFlags(flags);
        QCOMPARE(MacGetModifierKeys(), expected);
    }

    // Keys held in the window system: Super (Command) and Shift give Qt's
    // ControlModifier and ShiftModifier; Ctrl (Control) gives MetaModifier.
    void modifiersHeldNow()
    {
        QWindow window;
        window.resize(100, 100);
        window.show();
        // Waiting for exposure ensures the key events below reach a live window.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(MacGetModifierKeys(), 0);

        // Qt's MetaModifier here is the Super key, which comes back as the Command flag.
        QTest::keyPress(&window, Qt::Key_A, Qt::MetaModifier | Qt::ShiftModifier);
        QCOMPARE(maclinux::currentModifierFlags(), maclinux::kModifierFlagCommand | maclinux::kModifierFlagShift);
        QCOMPARE(MacGetModifierKeys(), int(Qt::ControlModifier | Qt::ShiftModifier));
        QTest::keyRelease(&window, Qt::Key_A, Qt::MetaModifier | Qt::ShiftModifier);

        // Ctrl and Alt come back as Qt's Meta and Alt.
        QTest::keyPress(&window, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(MacGetModifierKeys(), int(Qt::MetaModifier | Qt::AltModifier));
        QTest::keyRelease(&window, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);

        // A key event reports the modifiers as they stood before it, so the
        // release of the last modifier still shows it; the next key shows none.
        QTest::keyClick(&window, Qt::Key_C);
        QCOMPARE(MacGetModifierKeys(), 0);
    }

    // Buttons held in the window system, one bit each from the primary one.
    void mouseButtonsHeldNow()
    {
        QWindow window;
        window.resize(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint at(50, 50);
        QCOMPARE(MacMouseButtons(), 0u);
        QTest::mousePress(&window, Qt::LeftButton, {}, at);
        // The left button is bit 0.
        QCOMPARE(MacMouseButtons(), 0x1u);
        QTest::mousePress(&window, Qt::RightButton, {}, at);
        // The right button is bit 1, so with both held the result is 0x1 | 0x2 = 0x3.
        QCOMPARE(MacMouseButtons(), 0x3u);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, at);
        // Releasing left leaves only the right button's bit.
        QCOMPARE(MacMouseButtons(), 0x2u);
        QTest::mousePress(&window, Qt::MiddleButton, {}, at);
        // The middle button is bit 2: 0x2 | 0x4 = 0x6.
        QCOMPARE(MacMouseButtons(), 0x6u);
        QTest::mouseRelease(&window, Qt::RightButton, {}, at);
        QTest::mouseRelease(&window, Qt::MiddleButton, {}, at);
        QCOMPARE(MacMouseButtons(), 0u);
    }
};

// The window system's runtime folder goes to a temporary folder of the
// test's own, not to Qt's fixed default under /tmp.
int main(int argc, char* argv[])
{
    // The folder outlives qExec and is deleted when main returns.
    QTemporaryDir runtime;
    // An existing XDG_RUNTIME_DIR is kept; only an unset or empty one is replaced.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The variable is set before the application is built so Qt sees it at startup, and the
    // application must exist before the window tests run.
    QGuiApplication app(argc, argv);
    SystemQueriesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_systemqueries.moc"
