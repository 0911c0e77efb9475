// What the user sees of the real wizard: folder names shown as they are, a
// window that stays on a 1024 x 768 screen however long the names and lists,
// no second install after the first one's result, the licence from any
// bundle folder, artwork whose text stays clear of the page, a window of the
// artwork's size, text that stands out from what lies behind it, and a mark
// on the control that has the keyboard focus.
//
// The program runs as root in a private overlay of / (tests/support/private-root),
// where the install may write "/Library/Preferences". The licence cases run
// a copy of this program placed in a bundle under the folder they name.
#include "MacOnLinux/Preferences.h"
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacSpecific/TRNV/CopyThread.h"
#include "MacSpecific/TRNV/DisplayText.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/SourcePage.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/FolderDialogAnswer.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/RealScreen.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QtMath>

#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QSize kScreen = meridontest::kSmallScreen;
const QChar kZeroWidthSpace(0x200B);

QString folderName() { return QString::fromUtf8(kEdition.folderName); }
QString dataSuffix() { return QString::fromUtf8(kEdition.dataSuffixes[0]); }

QString storedIn(const QString& path)
{
    return QStringLiteral("The database will be stored in\n\n%1\n\nClick \"Continue\" to install here, or \"Choose\" to select another location.").arg(path);
}

// What a label puts on the screen: a label that read its text as rich text
// draws the document it made of it, a plain one its text. The invisible
// break opportunities that let a long name wrap are left out.
QString shown(const QLabel* label)
{
    QString text = label->text();
    if (const auto* document = label->findChild<QTextDocument*>())
        text = document->toPlainText();
    return text.remove(kZeroWidthSpace);
}

// The wizard's label that shows the current page's subtitle.
QLabel* subtitleLabel(QWizard& wizard)
{
    QWizardPage* page = wizard.currentPage();
    for (QLabel* label : wizard.findChildren<QLabel*>()) {
        if (label->isVisible() && !page->isAncestorOf(label) && label->text() == page->subTitle())
            return label;
    }
    return nullptr;
}

QLabel* sourceLabel(QWizard& wizard)
{
    return wizard.page(kSourcePageId)->findChild<QLabel*>();
}

// Creates a data file of the given size (sparse: the size costs nothing).
bool makeDataFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// A folder of the given length below parent, made of parts short enough
// for one file name each.
QString longPath(const QString& parent, int length)
{
    QString path = parent;
    for (int part = 0; path.size() < length; ++part)
        path += QStringLiteral("/%1").arg(QString(200, QChar('a' + part % 26)));
    return path;
}

// A widget of the page for a message: its class and its text, if any.
QString described(QWidget* widget)
{
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget))
        text = shown(label).left(40);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
    return QStringLiteral("%1 \"%2\"").arg(widget->metaObject()->className(), text);
}

// Whether the window and its Cancel and Continue or Done buttons lie within
// a screen of 1024 x 768 pixels, the window at its top left corner, every
// text in it has the width it needs, nothing cut off at the right, and the
// page shows all of itself: each text, button and box in the page's frame
// whole (the text as tall as it needs, nothing cut by the page or the
// frame) and none of them over another.
QString offTheScreen(QWizard& wizard)
{
    QString problems;
    for (QLabel* label : wizard.findChildren<QLabel*>()) {
        if (label->isVisible() && label->wordWrap() && label->minimumSizeHint().width() > label->width())
            problems += QStringLiteral("label %1 wide needs %2; ").arg(label->width()).arg(label->minimumSizeHint().width());
    }
    const QRect screen(QPoint(0, 0), kScreen);
    if (!screen.contains(QRect(QPoint(0, 0), wizard.size())))
        problems += QStringLiteral("window %1 x %2; ").arg(wizard.width()).arg(wizard.height());
    for (QWizard::WizardButton which : {QWizard::NextButton, QWizard::FinishButton, QWizard::CancelButton}) {
        QAbstractButton* button = wizard.button(which);
        if (!button->isVisible())
            continue;
        const QRect place(button->mapTo(&wizard, QPoint(0, 0)), button->size());
        if (!screen.contains(place))
            problems += QStringLiteral("%1 at %2,%3; ").arg(button->text()).arg(place.x()).arg(place.y());
    }

    QWidget* frame = wizard.currentPage()->parentWidget();
    QList<QWidget*> parts;
    for (QWidget* part : frame->findChildren<QWidget*>()) {
        if (part->isVisible() && (qobject_cast<QLabel*>(part) || qobject_cast<QAbstractButton*>(part)
                                  || qobject_cast<QAbstractScrollArea*>(part) || qobject_cast<QProgressBar*>(part)))
            parts << part;
    }
    const auto placeOf = [&wizard](QWidget* part) { return QRect(part->mapTo(&wizard, QPoint(0, 0)), part->size()); };
    for (QWidget* part : parts) {
        const QString name = described(part);
        auto* label = qobject_cast<QLabel*>(part);
        if (label && label->wordWrap() && label->heightForWidth(label->width()) > label->height())
            problems += QStringLiteral("%1 %2 high needs %3; ").arg(name).arg(label->height()).arg(label->heightForWidth(label->width()));
        for (QWidget* around = part->parentWidget(); around != &wizard; around = around->parentWidget()) {
            if (!around->rect().contains(QRect(part->mapTo(around, QPoint(0, 0)), part->size())))
                problems += QStringLiteral("%1 cut by its %2; ").arg(name, around->metaObject()->className());
        }
        for (QWidget* other : parts) {
            if (other != part && placeOf(part).intersects(placeOf(other)))
                problems += QStringLiteral("%1 over %2; ").arg(name, described(other));
        }
    }
    return problems;
}

// The same, once the page has laid itself out again: a page whose text
// changed lays out in events posted for later, so what is still wrong a
// moment later is what the user sees.
QString offTheScreenOnceLaidOut(QWizard& wizard)
{
    QString problems = offTheScreen(wizard);
    QDeadlineTimer deadline(5000);
    while (!problems.isEmpty() && !deadline.hasExpired()) {
        QTest::qWait(20);
        problems = offTheScreen(wizard);
    }
    return problems;
}

// The wizard as the program shows it on a screen of 1024 x 768.
void showAsOnTheScreen(QWizard& wizard)
{
    meridontest::showAsOnScreen(wizard);
}

// Ticks the licence box and goes on to the source page, where no folder is
// found by default in this test's root.
void toSourcePage(QWizard& wizard)
{
    wizard.currentPage()->findChild<QCheckBox*>()->click();
    wizard.next();
}

void chooseSource(QWizard& wizard, const QString& folder)
{
    auto* page = qobject_cast<SourcePage*>(wizard.page(kSourcePageId));
    meridontest::FolderDialogAnswerer answer(folder);
    page->findChild<QPushButton*>()->click();
    QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan to report", 60000);
}

void chooseDestination(QWizard& wizard, const QString& folder)
{
    meridontest::FolderDialogAnswerer answer(folder);
    wizard.currentPage()->findChild<QPushButton*>()->click();
    QTRY_VERIFY2_WITH_TIMEOUT(wizard.field("path").toString().startsWith(folder + "/"),
                              "waited for the chosen folder in the destination", 60000);
}

// Continue on the destination page, then the install to its result.
void install(QWizard& wizard)
{
    wizard.next();
    QCOMPARE(wizard.currentId(), int(kConclusionPageId));
    QTRY_VERIFY2_WITH_TIMEOUT(wizard.button(QWizard::FinishButton)->isEnabled(), "waited for the install's result", 120000);
}

QString systemPreference()
{
    const auto v = maclinux::copyValue(kEdition.preferenceKey, kEdition.preferenceDomain, maclinux::PrefUser::Any);
    return v && v->type == maclinux::PrefValue::Type::String ? QString::fromStdString(v->text) : QString();
}

// Relative luminance of an sRGB colour, and the contrast of two colours, as
// the usual rule for text (WCAG 2) measures them.
double luminance(QRgb colour)
{
    const auto linear = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// Whether two colours differ as a text's pixel differs from its ground.
bool unlike(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) > 30;
}

// The window as it is on the screen, in the screen's pixels (twice as many
// each way at twice the scale).
QImage grabbed(QWidget& window)
{
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Where widget lies in an image grabbed of window, in the image's pixels.
QRect placeIn(const QImage& image, QWidget& window, const QWidget* widget)
{
    const qreal ratio = image.devicePixelRatio();
    const QRectF place(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    return QRectF(place.topLeft() * ratio, place.size() * ratio).toAlignedRect() & image.rect();
}

// The contrast of a widget's text with what lies behind it, measured on the
// window's pixels: grabbed as it is, and again with the text's colour (role,
// of the widget's palette) made transparent, which leaves the ground. The
// pixels that differ are the text's; the one most unlike its ground is the
// text's own colour (the inside of a stroke), and the ground behind the text
// where it comes nearest to that colour decides. 0 when the widget shows no
// text, or text that cannot be told from its ground at all.
double textContrast(QWidget& window, QWidget* widget, QPalette::ColorRole role)
{
    const QImage withText = grabbed(window);
    const QPalette palette = widget->palette();
    QPalette blank = palette;
    blank.setColor(role, Qt::transparent);
    widget->setPalette(blank);
    const QImage ground = grabbed(window);
    widget->setPalette(palette);

    const QRect area = placeIn(withText, window, widget);
    QRgb ink = 0;
    double inkDistance = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (withText.pixel(x, y) == ground.pixel(x, y))
                continue;
            const double distance = qAbs(luminance(withText.pixel(x, y)) - luminance(ground.pixel(x, y)));
            if (distance > inkDistance) {
                inkDistance = distance;
                ink = withText.pixel(x, y);
            }
        }
    }
    if (inkDistance < 0)
        return 0;
    double worst = 21;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (withText.pixel(x, y) != ground.pixel(x, y))
                worst = qMin(worst, contrast(ink, ground.pixel(x, y)));
        }
    }
    return worst;
}

// The text a box shows: the licence, or a report that scrolls in its box.
QString boxText(QAbstractScrollArea* box)
{
    if (auto* edit = qobject_cast<QTextEdit*>(box))
        return edit->toPlainText();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(box))
        return edit->toPlainText();
    return QString();
}

// Every text the window shows, in its labels and in its text boxes (which
// draw their text in the Text colour on their own ground), against what lies
// behind it: 4.5:1 at least, the usual floor for text. What falls short,
// named with page; each box measured adds page to boxesMeasured.
QString textBelowContrast(QWizard& wizard, const QString& page, QStringList& boxesMeasured)
{
    QString problems;
    const auto measure = [&](QWidget* widget, QPalette::ColorRole role, const QString& text) {
        const double ratio = textContrast(wizard, widget, role);
        if (ratio < 4.5)
            problems += QStringLiteral("%1: \"%2\" %3:1; ").arg(page, text.left(40)).arg(ratio, 0, 'f', 2);
    };
    for (QLabel* label : wizard.findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty())
            measure(label, label->foregroundRole(), shown(label));
    }
    for (QAbstractScrollArea* box : wizard.findChildren<QAbstractScrollArea*>()) {
        const QString text = boxText(box);
        if (!box->isVisible() || text.isEmpty())
            continue;
        measure(box, QPalette::Text, text);
        boxesMeasured << page;
    }
    return problems;
}

// The program under test lies in no bundle, so its licence page finds no
// licence: it gets the one every bundle holds.
void showTheBundlesLicence(QWizard& wizard)
{
    auto* browser = wizard.page(kEulaPageId)->findChild<QTextBrowser*>();
    QVERIFY(browser);
    browser->setSource(QUrl::fromLocalFile(qEnvironmentVariable("MERIDON_SOURCE_DIR") + "/MacSpecific/TRNV/LicenseAgreement.html"));
    QVERIFY(browser->toPlainText().startsWith("Meridon Database License Agreement"));
}

// The sides of widget that show no focus mark, from two grabs of the window,
// with the focus on widget and elsewhere: a side is marked when along nine
// tenths of it some pixel within three pixels of its edge changes with a
// contrast of at least 3:1, the usual floor for what marks a control.
// Four pixels at each corner, which styles round, do not count.
QString unmarkedSides(const QImage& focused, const QImage& unfocused, QWidget& window, QWidget* widget)
{
    const QRect place = placeIn(focused, window, widget);
    const qreal ratio = focused.devicePixelRatio();
    const int band = qRound(3 * ratio);
    const int corner = qRound(4 * ratio);
    struct Side {
        const char* name;
        std::function<QPoint(int along, int depth)> at;
        int length;
    };
    const Side sides[] = {
        {"top", [&](int a, int d) { return QPoint(place.left() + a, place.top() + d); }, place.width()},
        {"bottom", [&](int a, int d) { return QPoint(place.left() + a, place.bottom() - d); }, place.width()},
        {"left", [&](int a, int d) { return QPoint(place.left() + d, place.top() + a); }, place.height()},
        {"right", [&](int a, int d) { return QPoint(place.right() - d, place.top() + a); }, place.height()},
    };
    QString unmarked;
    for (const Side& side : sides) {
        int marked = 0;
        for (int along = corner; along < side.length - corner; ++along) {
            for (int depth = 0; depth < band; ++depth) {
                const QPoint p = side.at(along, depth);
                if (contrast(focused.pixel(p), unfocused.pixel(p)) >= 3) {
                    ++marked;
                    break;
                }
            }
        }
        if (marked * 10 < (side.length - 2 * corner) * 9)
            unmarked += QStringLiteral("%1 (%2 of %3); ").arg(side.name).arg(marked).arg(side.length - 2 * corner);
    }
    return unmarked;
}

// Runs the current case again in a copy of this program drawn at the given
// scale, as QT_SCALE_FACTOR makes Qt draw on a screen of that many pixels
// per point; the copy does the checks. Its output when it did not pass.
QString failureAtScale(qreal scale)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(meridontest::kChildRunMarker, "1");
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {meridontest::currentCase()});
    if (!child.waitForFinished(240000)) {
        child.kill();
        child.waitForFinished();
        return QStringLiteral("the copy at scale %1 did not end:\n").arg(scale) + QString::fromUtf8(child.readAll());
    }
    const QString output = QString::fromUtf8(child.readAll());
    const QString passed = QStringLiteral("PASS   : DisplayTest::%1(%2)").arg(QTest::currentTestFunction(), QTest::currentDataTag());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !output.contains(passed))
        return output;
    return QString();
}

// The rows of a case drawn at the screen's scale and at twice it.
void addScaleRows()
{
    QTest::addColumn<qreal>("scale");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
}

// Whether this program draws at scale. If not, the case runs again in a copy
// that does, its verdict is recorded here, and the caller returns.
bool drawsAt(qreal scale)
{
    if (qApp->devicePixelRatio() == scale)
        return true;
    const QString failure = failureAtScale(scale);
    QTest::qVerify(failure.isEmpty(), "failureAtScale(scale).isEmpty()", qPrintable(failure), __FILE__, __LINE__);
    return false;
}

// The default destination, where walkOneInstall installs.
QString defaultDestination()
{
    return QString::fromUtf8(kEdition.defaultDestination);
}

// Drives one install from the licence page to its result, from source (a
// folder chosen on the source page, made here with one small data file) to
// the default destination, and lets look see each page as it is shown:
// "licence", "source", "destination", "installing" and "result". The notice
// before the privileged steps is answered; Finish closes the wizard.
void walkOneInstall(QWizard& wizard, const QString& source, const std::function<void(const QString& page)>& look)
{
    QVERIFY(makeDataFile(source + "/a." + dataSuffix(), 1000));
    meridontest::BoxAnswerer answerer({}, QStringLiteral("Continue"));
    QDir(defaultDestination()).removeRecursively();
    look(QStringLiteral("licence"));
    toSourcePage(wizard);
    chooseSource(wizard, source);
    look(QStringLiteral("source"));
    wizard.next();
    QCOMPARE(wizard.currentId(), int(kPickDestPageId));
    look(QStringLiteral("destination"));
    wizard.next();
    QCOMPARE(wizard.currentId(), int(kConclusionPageId));
    look(QStringLiteral("installing"));
    QTRY_VERIFY2_WITH_TIMEOUT(wizard.button(QWizard::FinishButton)->isEnabled(), "waited for the install's result", 120000);
    QCOMPARE(wizard.currentPage()->title(), QStringLiteral("Database Installed"));
    look(QStringLiteral("result"));
    wizard.button(QWizard::FinishButton)->click();
}

} // namespace

class DisplayTest : public QObject
{
    Q_OBJECT

    QString m_work = QStringLiteral("/tmp/display");

private slots:
    void initTestCase()
    {
        if (meridontest::isChildRun() || !meridontest::readyAsRoot())
            return;
        QVERIFY(QDir().mkpath(QStringLiteral("/Library/Application Support")));
        QVERIFY(QDir().mkpath(QStringLiteral("/Library/Preferences")));
        QVERIFY(QDir().mkpath(QStringLiteral("/tmp/display-home")));
        qputenv("HOME", "/tmp/display-home");
    }

    void init()
    {
        sResultList.clear();
        if (meridontest::isChildRun() || !meridontest::readyAsRoot())
            return;
        QDir(m_work).removeRecursively();
        QVERIFY(QDir().mkpath(m_work));
        QFile::remove(QString::fromStdString(maclinux::preferencesFile(kEdition.preferenceDomain, maclinux::PrefUser::Any)));
    }

    void cleanup()
    {
        if (gMacAuthorizationRef)
            freeAuthority(&gMacAuthorizationRef);
        QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    // A folder named like markup is shown as it is, on each page that names
    // a folder: no underline, and nothing after the "<" goes missing.
    void namesShownAsTheyAre_data()
    {
        QTest::addColumn<QString>("source");      // below the work folder
        QTest::addColumn<bool>("withData");
        QTest::addColumn<QString>("destination"); // below the work folder, or empty: stay on the source page
        QTest::newRow("source with data") << "<u>Data<" << true << "";
        QTest::newRow("source without data") << "<u>Nothing" << false << "";
        QTest::newRow("destination") << "source" << true << "<u>Data<";
        QTest::newRow("result") << "<b>Data&amp;" << true << "<i>x";
    }

    void namesShownAsTheyAre()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library");
        QFETCH(QString, source);
        QFETCH(bool, withData);
        QFETCH(QString, destination);
        const QString sourceFolder = m_work + "/" + source;
        QVERIFY(QDir().mkpath(sourceFolder));
        if (withData)
            QVERIFY(makeDataFile(sourceFolder + "/a." + dataSuffix(), 250000000));
        // Two data files of one name: the result names both, with their folders.
        const bool clash = QTest::currentDataTag() == QByteArray("result");
        if (clash)
            QVERIFY(makeDataFile(sourceFolder + "/more/a." + dataSuffix(), 10));

        meridontest::BoxAnswerer answerer({}, QStringLiteral("Continue"));
        TRNV_Installer wizard;
        showAsOnTheScreen(wizard);
        toSourcePage(wizard);
        chooseSource(wizard, sourceFolder);
        if (destination.isEmpty()) {
            const QString expected = withData ? QString::fromUtf8(kEdition.sizeTextChosen).arg(source, "0.25")
                                              : QString::fromUtf8(kEdition.noDataFilesText).arg(source);
            QCOMPARE(shown(sourceLabel(wizard)), expected);
            return;
        }

        wizard.next();
        QCOMPARE(wizard.currentId(), int(kPickDestPageId));
        QVERIFY(QDir().mkpath(m_work + "/" + destination));
        chooseDestination(wizard, m_work + "/" + destination);
        const QString path = m_work + "/" + destination + "/" + folderName();
        QLabel* label = subtitleLabel(wizard);
        QVERIFY(label);
        QCOMPARE(shown(label), storedIn(path));
        if (!clash)
            return;

        install(wizard);
        label = subtitleLabel(wizard);
        QVERIFY(label);
        const QStringList lines = shown(label).split('\n');
        QVERIFY2(lines.contains(sourceFolder + "/a." + dataSuffix()), qPrintable(shown(label)));
        QVERIFY2(lines.contains(sourceFolder + "/more/a." + dataSuffix()), qPrintable(shown(label)));
        wizard.button(QWizard::FinishButton)->click();
    }

    // Long names and lists wrap or scroll inside the page: the window, Done
    // and Cancel stay on a 1024 x 768 screen, and the whole text is there.
    void windowFitsTheScreen_data()
    {
        QTest::addColumn<QString>("source");      // below the work folder
        QTest::addColumn<int>("clashingPairs");
        QTest::addColumn<QString>("destination"); // below the work folder, or empty: stay on the source page
        QTest::addColumn<bool>("toResult");
        QTest::addColumn<int>("unreadableFolders"); // in the source, each with a long name the scan cannot take
        const QString name150(150, QChar('N'));
        QTest::newRow("150-character source folder") << name150 << 0 << "" << false << 0;
        QTest::newRow("150-character destination folder") << "source" << 0 << name150 << false << 0;
        QTest::newRow("4000-character destination path") << "source" << 0 << longPath("deep", 4000) << false << 0;
        QTest::newRow("40 clashing pairs") << "source" << 40 << "dest" << true << 0;
        QTest::newRow("tool's report of a long path") << "source" << 0 << name150 + "/full" << true << 0;
        QTest::newRow("500 unreadable folders") << "many unreadable" << 0 << "" << false << 500;
    }

    void windowFitsTheScreen()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library");
        QFETCH(QString, source);
        QFETCH(int, clashingPairs);
        QFETCH(QString, destination);
        QFETCH(bool, toResult);
        QFETCH(int, unreadableFolders);
        const QString sourceFolder = m_work + "/" + source;
        QVERIFY(makeDataFile(sourceFolder + "/a." + dataSuffix(), 250000000));
        for (int i = 0; i < clashingPairs; ++i) {
            QVERIFY(makeDataFile(QStringLiteral("%1/first folder/clash-%2.%3").arg(sourceFolder).arg(i).arg(dataSuffix()), 10));
            QVERIFY(makeDataFile(QStringLiteral("%1/second folder/clash-%2.%3").arg(sourceFolder).arg(i).arg(dataSuffix()), 10));
        }
        // Names of 72 characters whose last byte is not UTF-8, which no Qt
        // path can carry, so the scan cannot take them in.
        QList<QByteArray> unreadable;
        for (int i = 0; i < unreadableFolders; ++i) {
            unreadable << QFile::encodeName(sourceFolder) + "/"
                    + QStringLiteral("folder %1 of the data files, which the size scan cannot take in at all").arg(i, 3, 10, QChar('0')).toUtf8()
                    + "\xff";
            QCOMPARE(mkdir(unreadable.last().constData(), 0755), 0);
        }
        meridontest::BoxAnswerer answerer({}, QStringLiteral("Continue"));
        TRNV_Installer wizard;
        showAsOnTheScreen(wizard);
        toSourcePage(wizard);
        chooseSource(wizard, sourceFolder);
        if (unreadableFolders) {
            // The report scrolls in a box between its heading and the
            // instruction, which stays in view above the button.
            const QString problems = offTheScreenOnceLaidOut(wizard);
            for (const QByteArray& folder : unreadable)
                rmdir(folder.constData());
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
            QCOMPARE(shown(sourceLabel(wizard)),
                     QStringLiteral("Parts of \"%1\" could not be read, so not every data file would be installed:").arg(source));
            auto* box = wizard.currentPage()->findChild<QPlainTextEdit*>();
            QVERIFY(box);
            QVERIFY(box->isVisible());
            const QStringList entries = box->toPlainText().split('\n');
            QCOMPARE(entries.size(), 6);
            QCOMPARE(entries.first(), elidedPath(QString::fromUtf8(unreadable.first()).replace(QChar::ReplacementCharacter, "\\xFF")
                                                     + " (name not in UTF-8)", 120));
            QCOMPARE(entries.last(), QStringLiteral("(and %1 more)").arg(unreadableFolders - 5));
            const QString instruction = QStringLiteral("Please press \"Find data files\" to locate another \"%1\" database source files folder.")
                                            .arg(folderName());
            QLabel* instructionLabel = nullptr;
            for (QLabel* label : wizard.currentPage()->findChildren<QLabel*>()) {
                if (shown(label) == instruction)
                    instructionLabel = label;
            }
            QVERIFY(instructionLabel);
            QVERIFY(instructionLabel->isVisible());
            QVERIFY(wizard.currentPage()->findChild<QPushButton*>()->isVisible());
            return;
        }
        if (destination.isEmpty()) {
            QCOMPARE(shown(sourceLabel(wizard)), QString::fromUtf8(kEdition.sizeTextChosen).arg(source, "0.25"));
            const QString problems = offTheScreenOnceLaidOut(wizard);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
            return;
        }

        wizard.next();
        QVERIFY(QDir().mkpath(m_work + "/" + destination));
        chooseDestination(wizard, m_work + "/" + destination);
        const QString path = m_work + "/" + destination + "/" + folderName();
        QLabel* label = subtitleLabel(wizard);
        QVERIFY(label);
        if (path.size() <= 240) {
            QCOMPARE(shown(label), storedIn(path));
        } else {
            // Beginning and end of the path, the middle left out.
            const QString text = shown(label);
            QVERIFY2(text.startsWith(storedIn(path).left(storedIn(QString()).indexOf("\n\n") + 2 + 100)), qPrintable(text));
            QVERIFY2(text.contains(QChar(0x2026)), qPrintable(text));
            QVERIFY2(text.contains(path.right(100) + "\n\n"), qPrintable(text));
        }
        QString problems = offTheScreenOnceLaidOut(wizard);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        if (!toResult)
            return;

        // A folder where the move tool expects a data file: the tool refuses
        // and its report names the long path.
        if (destination.endsWith("/full"))
            QVERIFY(QDir().mkpath(path + "/a." + dataSuffix()));

        install(wizard);
        problems = offTheScreenOnceLaidOut(wizard);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(wizard.currentPage()->title(), QStringLiteral("Database was not installed"));
        if (clashingPairs) {
            // The list scrolls in a box below its first line.
            QCOMPARE(wizard.currentPage()->subTitle(),
                     QStringLiteral("These data files have the same name and would replace each other in the "
                                    "destination folder; no file was moved or copied:"));
            auto* box = wizard.currentPage()->findChild<QPlainTextEdit*>();
            QVERIFY(box);
            QVERIFY(box->isVisible());
            const QStringList lines = box->toPlainText().split('\n');
            for (int i = 0; i < clashingPairs; ++i) {
                for (const char* folder : {"first folder", "second folder"}) {
                    const QString file = QStringLiteral("%1/%2/clash-%3.%4").arg(sourceFolder, folder).arg(i).arg(dataSuffix());
                    QVERIFY2(lines.contains(file), qPrintable(file));
                }
            }
        } else {
            // The tool's report, wrapped in the subtitle.
            QLabel* label = subtitleLabel(wizard);
            QVERIFY(label);
            QVERIFY2(shown(label).startsWith("Error message is:\n"), qPrintable(shown(label)));
            QVERIFY2(shown(label).contains(path + "/a." + dataSuffix()), qPrintable(shown(label)));
        }
        wizard.button(QWizard::FinishButton)->click();
    }

    // After the result, finished or failed, the wizard cannot go back and run
    // another install on the list of data files already moved.
    void noSecondInstall_data()
    {
        QTest::addColumn<bool>("installs");
        QTest::newRow("installed") << true;
        QTest::newRow("not installed") << false;
    }

    void noSecondInstall()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library");
        QFETCH(bool, installs);
        const QString sourceFolder = m_work + "/source";
        QVERIFY(makeDataFile(sourceFolder + "/a." + dataSuffix(), 1000));
        QVERIFY(makeDataFile(sourceFolder + "/sub/b." + dataSuffix(), 1000));
        if (!installs) // same name twice: nothing is moved, the install fails
            QVERIFY(makeDataFile(sourceFolder + "/sub/a." + dataSuffix(), 1000));
        QVERIFY(QDir().mkpath(m_work + "/dest"));
        const QString dest = m_work + "/dest/" + folderName();

        meridontest::BoxAnswerer answerer({}, QStringLiteral("Continue"));
        TRNV_Installer wizard;
        showAsOnTheScreen(wizard);
        toSourcePage(wizard);
        chooseSource(wizard, sourceFolder);
        wizard.next();
        chooseDestination(wizard, m_work + "/dest");
        install(wizard);
        const QString title = wizard.currentPage()->title();
        const QString subtitle = wizard.currentPage()->subTitle();
        QCOMPARE(title, installs ? QStringLiteral("Database Installed") : QStringLiteral("Database was not installed"));
        QCOMPARE(QFile::exists(dest + "/a." + dataSuffix()), installs);
        QCOMPARE(systemPreference(), installs ? dest : QString());

        // Back does nothing; Continue's place is Done's; a page shown again
        // would start its install a second after.
        QAbstractButton* back = wizard.button(QWizard::BackButton);
        QVERIFY(!back->isEnabled());
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(wizard.currentId(), int(kConclusionPageId));
        QTest::qWait(1500);
        QCOMPARE(wizard.currentPage()->findChildren<CopyThread*>().size(), 1);
        QCOMPARE(wizard.currentPage()->title(), title);
        QCOMPARE(wizard.currentPage()->subTitle(), subtitle);
        QCOMPARE(systemPreference(), installs ? dest : QString());

        wizard.button(QWizard::FinishButton)->click();
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
    }

    // The licence is read from the bundle as a file, whatever characters the
    // folders on the way hold; a URL would take "#" and "?" as the start of
    // a fragment or a query and find no file.
    void licenceFromAnyFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("number sign") << "Installer #2";
        QTest::newRow("question mark") << "a?b";
        QTest::newRow("percent sign") << "100% sure";
        QTest::newRow("all of them") << "#1 ?x=%41";
    }

    void licenceFromAnyFolder()
    {
        QFETCH(QString, folder);
        if (meridontest::isChildRun()) {
            TRNV_Installer wizard;
            auto* browser = wizard.page(kEulaPageId)->findChild<QTextBrowser*>();
            QVERIFY(browser);
            const QString licence = QCoreApplication::applicationDirPath() + "/../Resources/LicenseAgreement.html";
            QCOMPARE(browser->source().toLocalFile(), QFileInfo(licence).absoluteFilePath());
            QVERIFY2(browser->toPlainText().startsWith("Meridon Database License Agreement"), qPrintable(browser->toPlainText()));
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library");
        const QString bundle = m_work + "/" + folder + "/" + QString::fromUtf8(kEdition.installerName) + ".app";
        const QString program = bundle + "/Contents/MacOS/" + QString::fromUtf8(kEdition.installerName);
        QVERIFY(QDir().mkpath(bundle + "/Contents/MacOS"));
        QVERIFY(QDir().mkpath(bundle + "/Contents/Resources"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QVERIFY(QFile::copy(qEnvironmentVariable("MERIDON_SOURCE_DIR") + "/MacSpecific/TRNV/LicenseAgreement.html",
                            bundle + "/Contents/Resources/LicenseAgreement.html"));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(meridontest::kChildRunMarker, "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(program, {QStringLiteral("licenceFromAnyFolder:") + QTest::currentDataTag()});
        QVERIFY2(child.waitForFinished(120000), "waited for the licence shown from another folder");
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : DisplayTest::licenceFromAnyFolder(%1)").arg(QTest::currentDataTag())),
                 qPrintable(output));
    }

    // The window is as large as the artwork and the artwork fills it, with
    // no band of the window's own grey above or below, in every edition, on
    // each page of an install, drawn at the screen's scale and at twice it
    // (on a screen of 1024 x 768 points either way).
    void windowHasTheArtworksSize_data()
    {
        addScaleRows();
    }

    void windowHasTheArtworksSize()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library");
        QFETCH(qreal, scale);
        if (!drawsAt(scale))
            return;
        TRNV_Installer wizard;
        showAsOnTheScreen(wizard);
        const QImage art = wizard.pixmap(QWizard::BackgroundPixmap).toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(art.size(), QSize(615, 414));
        QString problems;
        walkOneInstall(wizard, m_work + "/source", [&](const QString& page) {
            if (wizard.size() != art.size())
                problems += QStringLiteral("%1: window %2 x %3; ").arg(page).arg(wizard.width()).arg(wizard.height());
            // The artwork's left edge, where it has no text, from the window's top to its bottom.
            const QImage window = grabbed(wizard);
            QCOMPARE(window.devicePixelRatio(), scale);
            for (int y = 0; y < wizard.height(); ++y) {
                const QRgb drawn = window.pixel(qFloor(2.5 * scale), qFloor((y + 0.5) * scale));
                if (y >= art.height() || unlike(drawn, art.pixel(2, y))) {
                    problems += QStringLiteral("%1: row %2 not the artwork's; ").arg(page).arg(y);
                    break;
                }
            }
        });
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // Every text of the wizard stands out from what lies behind it by at
    // least 4.5:1, the usual floor for text: the page titles, which lie on
    // the artwork, the subtitles, the pages' own texts and the licence in its
    // box, on each page of an install, drawn at the screen's scale and at
    // twice it.
    void textStandsOut_data()
    {
        addScaleRows();
    }

    void textStandsOut()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library");
        QFETCH(qreal, scale);
        if (!drawsAt(scale))
            return;
        TRNV_Installer wizard;
        showTheBundlesLicence(wizard);
        showAsOnTheScreen(wizard);
        QString problems;
        QStringList titlesMeasured;
        QStringList boxesMeasured;
        walkOneInstall(wizard, m_work + "/source", [&](const QString& page) {
            problems += textBelowContrast(wizard, page, boxesMeasured);
            for (QLabel* label : wizard.findChildren<QLabel*>()) {
                if (label->isVisible() && label->text() == wizard.currentPage()->title()
                    && !wizard.currentPage()->isAncestorOf(label))
                    titlesMeasured << page;
            }
        });
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(titlesMeasured, (QStringList{"licence", "source", "destination", "installing", "result"}));
        QCOMPARE(boxesMeasured, QStringList{"licence"});
    }

    // The same for the reports that scroll in boxes: what the scan of a
    // source folder could not read, on the source page, and the data files
    // of one name that stopped an install, on the last page.
    void reportsStandOut_data()
    {
        addScaleRows();
    }

    void reportsStandOut()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library");
        QFETCH(qreal, scale);
        if (!drawsAt(scale))
            return;
        const QString partlyReadable = m_work + "/partly readable";
        QVERIFY(makeDataFile(partlyReadable + "/a." + dataSuffix(), 1000));
        // A name the scan cannot take in (not UTF-8); empty, so that rmdir removes it.
        const QByteArray unreadable = QFile::encodeName(partlyReadable) + "/d\xff";
        QCOMPARE(mkdir(unreadable.constData(), 0755), 0);
        const QString clashing = m_work + "/clashing";
        for (int i = 0; i < 10; ++i) {
            for (const char* folder : {"first folder", "second folder"})
                QVERIFY(makeDataFile(QStringLiteral("%1/%2/clash-%3.%4").arg(clashing, folder).arg(i).arg(dataSuffix()), 10));
        }
        QVERIFY(QDir().mkpath(m_work + "/dest"));

        meridontest::BoxAnswerer answerer({}, QStringLiteral("Continue"));
        TRNV_Installer wizard;
        showAsOnTheScreen(wizard);
        QString problems;
        QStringList boxesMeasured;
        toSourcePage(wizard);
        chooseSource(wizard, partlyReadable);
        problems += textBelowContrast(wizard, "unreadable parts", boxesMeasured);
        rmdir(unreadable.constData());
        chooseSource(wizard, clashing);
        wizard.next();
        chooseDestination(wizard, m_work + "/dest");
        install(wizard);
        QCOMPARE(wizard.currentPage()->title(), QStringLiteral("Database was not installed"));
        problems += textBelowContrast(wizard, "data files of one name", boxesMeasured);
        wizard.button(QWizard::FinishButton)->click();
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(boxesMeasured, (QStringList{"unreadable parts", "data files of one name"}));
    }

    // The control with the keyboard focus shows it: the licence, which has
    // the focus when the window opens (Page Down scrolls it), and Continue
    // reached with the Tab key, which without the focus is the default
    // button and must not look the same.
    void focusIsMarked()
    {
        TRNV_Installer wizard;
        showAsOnTheScreen(wizard);
        QVERIFY(QTest::qWaitForWindowActive(&wizard));
        auto* licence = wizard.currentPage()->findChild<QTextBrowser*>();
        auto* accept = wizard.currentPage()->findChild<QCheckBox*>();
        auto* next = qobject_cast<QPushButton*>(wizard.button(QWizard::NextButton));
        QVERIFY(licence && accept && next);
        QTRY_COMPARE(QApplication::focusWidget(), licence);
        const QImage licenceFocused = grabbed(wizard);
        QTest::keyClick(licence, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), accept);
        const QString licenceUnmarked = unmarkedSides(licenceFocused, grabbed(wizard), wizard, licence);
        QVERIFY2(licenceUnmarked.isEmpty(), qPrintable("licence: " + licenceUnmarked));

        QTest::keyClick(accept, Qt::Key_Space);
        QVERIFY(next->isEnabled());
        QTest::keyClick(accept, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
        const QImage nextFocused = grabbed(wizard);
        QTest::keyClick(next, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), accept);
        QVERIFY(next->isDefault());
        const QString nextUnmarked = unmarkedSides(nextFocused, grabbed(wizard), wizard, next);
        QVERIFY2(nextUnmarked.isEmpty(), qPrintable("Continue: " + nextUnmarked));
    }

    // The page lies over the background artwork from its frame on; the
    // artwork's own text must end before it, with room to spare.
    void artworkClearOfThePage()
    {
        TRNV_Installer wizard;
        showAsOnTheScreen(wizard);
        const QImage art = wizard.pixmap(QWizard::BackgroundPixmap).toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!art.isNull());
        auto* frame = qobject_cast<QFrame*>(wizard.currentPage()->parentWidget());
        QVERIFY(frame);
        const int pageLeft = frame->mapTo(&wizard, QPoint(0, 0)).x();
        QVERIFY2(pageLeft > 100 && pageLeft < art.width(), qPrintable(QString::number(pageLeft)));

        // The gradient runs top to bottom: a pixel unlike its row's right end is text.
        int textRight = -1;
        for (int y = 0; y < art.height(); ++y) {
            const QRgb background = art.pixel(art.width() - 1, y);
            for (int x = 0; x < art.width(); ++x) {
                if (unlike(art.pixel(x, y), background))
                    textRight = qMax(textRight, x);
            }
        }
        QVERIFY(textRight > 0);
        QVERIFY2(textRight < pageLeft - 8, qPrintable(QStringLiteral("text to x = %1, page from x = %2").arg(textRight).arg(pageLeft)));
    }

    // The artwork's own text, the product's name, stands out from the
    // gradient behind it by at least 4.5:1 on every row it reaches.
    void artworkTextStandsOut()
    {
        const QImage art = QImage(QString::fromUtf8(kEdition.backgroundArtwork)).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!art.isNull());
        // As above, text is what is unlike its row's right end; the pixel
        // most unlike it is the text's own colour.
        QRgb ink = 0;
        double inkDistance = -1;
        for (int y = 0; y < art.height(); ++y) {
            const QRgb background = art.pixel(art.width() - 1, y);
            for (int x = 0; x < art.width(); ++x) {
                const double distance = qAbs(luminance(art.pixel(x, y)) - luminance(background));
                if (unlike(art.pixel(x, y), background) && distance > inkDistance) {
                    inkDistance = distance;
                    ink = art.pixel(x, y);
                }
            }
        }
        QVERIFY(inkDistance > 0);
        for (int y = 0; y < art.height(); ++y) {
            const QRgb background = art.pixel(art.width() - 1, y);
            for (int x = 0; x < art.width(); ++x) {
                if (unlike(art.pixel(x, y), background)) {
                    QVERIFY2(contrast(ink, background) >= 4.5,
                             qPrintable(QStringLiteral("row %1: %2:1").arg(y).arg(contrast(ink, background), 0, 'f', 2)));
                    break;
                }
            }
        }
    }

    // The break opportunities that let a long name wrap never split a
    // character, and leave ordinary words and paths alone.
    void wrappableKeepsCharactersWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("changed");
        QTest::newRow("path of short names") << "/Library/Application Support/Quorvane/DOVO300" << false;
        QTest::newRow("24 characters") << QString(24, 'x') << false;
        QTest::newRow("long name") << QString(150, 'x') << true;
        QTest::newRow("accents as marks") << QString("e\u0301").repeated(40) << true;
        QTest::newRow("letters outside the basic plane") << QString("\U0001D49C").repeated(40) << true;
    }

    void wrappableKeepsCharactersWhole()
    {
        QFETCH(QString, text);
        QFETCH(bool, changed);
        const QString result = wrappable(text);
        QCOMPARE(QString(result).remove(kZeroWidthSpace), text);
        QCOMPARE(result != text, changed);
        for (int i = 1; i < result.size(); ++i) {
            if (result.at(i - 1) != kZeroWidthSpace)
                continue;
            QVERIFY2(!result.at(i).isLowSurrogate() && result.at(i).category() != QChar::Mark_NonSpacing,
                     qPrintable(QStringLiteral("split before position %1").arg(i)));
        }
    }
};

MERIDON_PRIVATE_ROOT_TEST_MAIN(DisplayTest)

#include "tst_display.moc"
