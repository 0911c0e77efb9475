// The name rules a destination folder is asked for, and the check that
// refuses data files that would land on one name there.
#include "MacSpecific/TRNV/DestinationNames.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Two groups of tests live here: nameClashes gets lists of source paths with chosen case and
// Unicode-form rules, and nameRulesOf is asked about a temporary folder and about paths that are
// not folders. infos puts every path under "/src/", so each expected group can name full paths.
// Each data row writes its groups as "|"-joined paths, which clashes turns into lines below
// kIntro.
QList<QFileInfo> infos(const QStringList& paths)
{
    QList<QFileInfo> files;
    for (const QString& path : paths)
        files << QFileInfo("/src/" + path);
    return files;
}

// Every non-null result starts with this heading, and clashes adds each group after a blank line.
const QString kIntro = QStringLiteral("These data files have the same name and would replace each other "
                                      "in the destination folder; no file was moved or copied:");

} // namespace

class DestinationNamesTest : public QObject
{
    Q_OBJECT
private slots:
    void clashes_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<bool>("ignoresCase");
        QTest::addColumn<bool>("ignoresForm");
        QTest::addColumn<QStringList>("groups"); // each "path|path...", in the order of the text
        const QString composed = QString::fromUtf8("caf\xc3\xa9.mrentry");
        // decomposed holds the same name as composed in NFD form, so the two differ in code
        // points; rows expect them to clash only when the folder ignores Unicode form.
        const QString decomposed = composed.normalized(QString::NormalizationForm_D);
        const QString upperDecomposed = QString::fromUtf8("CAFE\xcc\x81.mrentry");
        const QStringList cases{"a/Index.mrin", "b/index.mrin"};
        const QStringList forms{"a/" + composed, "b/" + decomposed};
        const QStringList both{"a/" + composed, "b/" + upperDecomposed};
        const QStringList exact{"a/x.mrentry", "b/x.mrentry"};
        const QString exactGroup = "/src/a/x.mrentry|/src/b/x.mrentry";

        // An identical name clashes under every rule, so both rows give the same single group.
        QTest::newRow("exact names, folder telling all apart") << exact << false << false << QStringList{exactGroup};
        QTest::newRow("exact names, folder ignoring both") << exact << true << true << QStringList{exactGroup};
        QTest::newRow("case, folder telling case apart") << cases << false << true << QStringList();
        QTest::newRow("case, folder ignoring case") << cases << true << false
                                                    << QStringList{"/src/a/Index.mrin|/src/b/index.mrin"};
        // Ignoring case alone does not join two forms of one name.
        QTest::newRow("forms, folder telling forms apart") << forms << true << false << QStringList();
        QTest::newRow("forms, folder ignoring forms") << forms << false << true
                                                      << QStringList{"/src/" + forms[0] + "|/src/" + forms[1]};
        QTest::newRow("case and form, folder ignoring both") << both << true << true
                                                             << QStringList{"/src/" + both[0] + "|/src/" + both[1]};
        // These names differ in both case and form, so ignoring case only still keeps them apart.
        QTest::newRow("case and form, folder ignoring case only") << both << true << false << QStringList();
        QTest::newRow("case outside ASCII") << QStringList{QString::fromUtf8("a/\xc3\x84.mrin"), QString::fromUtf8("b/\xc3\xa4.mrin")}
                                            << true << false
                                            << QStringList{QString::fromUtf8("/src/a/\xc3\x84.mrin|/src/b/\xc3\xa4.mrin")};
        // A shared base name with a different suffix is a different name, so nothing is reported
        // even with both rules on.
        QTest::newRow("no clash") << QStringList{"a/x.mrentry", "a/y.mrentry", "b/x.mrindex"} << true << true
                                  << QStringList();
        // Groups come in the order of their first member in the list, and members keep list order;
        // "e/other.mrin" matches nothing and is left out.
        QTest::newRow("groups in list order")
            << QStringList{"a/k.mrin", "a/z.mrin", "b/K.mrin", "c/z.mrin", "d/k.mrin", "e/other.mrin"} << true << true
            << QStringList{"/src/a/k.mrin|/src/b/K.mrin|/src/d/k.mrin", "/src/a/z.mrin|/src/c/z.mrin"};
    }

    // Exact names always clash; case and Unicode form only where the folder ignores them.
    void clashes()
    {
        QFETCH(QStringList, paths);
        QFETCH(bool, ignoresCase);
        QFETCH(bool, ignoresForm);
        QFETCH(QStringList, groups);
        NameRules rules;
        rules.ignoresCase = ignoresCase;
        rules.ignoresUnicodeForm = ignoresForm;
        const QString text = nameClashes(infos(paths), rules);
        // Only a null QString counts as no clash; an empty but non-null text would fail here.
        if (groups.isEmpty()) {
            QVERIFY2(text.isNull(), qPrintable(text));
            return;
        }
        QString expected = kIntro;
        // Example: the group "/src/a/x.mrentry|/src/b/x.mrentry" adds
        // "\n\n/src/a/x.mrentry\n/src/b/x.mrentry" to the expected text.
        for (const QString& group : groups)
            expected += "\n\n" + QString(group).replace('|', '\n');
        QCOMPARE(text, expected);
    }

    // The folder is asked by a probe file that it leaves behind nowhere; a
    // folder that cannot take one is read the cautious way.
    void rulesOfFolders()
    {
        QTemporaryDir tmp;
        const NameRules rules = nameRulesOf(tmp.path());
        // This machine's temporary folders (ext4, tmpfs) tell both apart.
        QVERIFY(!rules.ignoresCase);
        QVERIFY(!rules.ignoresUnicodeForm);
        // The probe must leave no entry behind, hidden or system ones included.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());

        for (const QString& folder : {tmp.path() + "/missing", tmp.path() + "/file"}) {
            // The file is made before each query, so on the second pass "file" is a plain file,
            // not a folder. Both a missing path and a file must give the cautious rules, with case
            // and form both ignored.
            QFile file(tmp.path() + "/file");
            QVERIFY(file.open(QIODevice::WriteOnly));
            const NameRules cautious = nameRulesOf(folder);
            QVERIFY(cautious.ignoresCase);
            QVERIFY(cautious.ignoresUnicodeForm);
        }
    }
};

QTEST_MAIN(DestinationNamesTest)
#include "tst_destinationnames.moc"
