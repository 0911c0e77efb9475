// Which file names pass through a Qt file name unchanged, and how a name is
// written for the user to read. Plain function calls: no wizard, no root.
#include "MacSpecific/TRNV/FileNames.h"

#include <QtTest>

class FileNamesTest : public QObject
{
    Q_OBJECT
private slots:
    void names_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("carried");
        QTest::addColumn<QString>("readable");
        QTest::newRow("ASCII") << QByteArray("/Volumes/USB DISK/DOVO300") << true << "/Volumes/USB DISK/DOVO300";
        QTest::newRow("highest ASCII byte") << QByteArray("a\x7f") << true << "a\u007f";
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << true << "caf\u00e9";
        QTest::newRow("0x80 after its lead byte") << QByteArray("a\xc2\x80") << true << "a\u0080";
        // A look-alike's name, valid in itself.
        QTest::newRow("U+FFFD") << QByteArray("B\xef\xbf\xbd") << true << "B\ufffd";
        // Bytes Qt cannot carry: each turns into U+FFFD and back into another name.
        QTest::newRow("0xFF") << QByteArray("d\xff") << false << "d\\xFF";
        QTest::newRow("lone 0x80") << QByteArray("d\x80") << false << "d\\x80";
        QTest::newRow("Latin-1") << QByteArray("caf\xe9") << false << "caf\\xE9";
        QTest::newRow("lead byte at the end") << QByteArray("a\xc3") << false << "a\\xC3";
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false << "\\xC0\\xAF";
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false << "\\xED\\xA0\\x80";
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false << "\\xF4\\x90\\x80\\x80";
    }

    void names()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, carried);
        QFETCH(QString, readable);
        QCOMPARE(carriedByQt(name.constData()), carried);
        QCOMPARE(readablePath(name), readable);
    }
};

QTEST_GUILESS_MAIN(FileNamesTest)
#include "tst_filenames.moc"
