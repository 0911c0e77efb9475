// The nesting measure that keeps deep property lists away from libplist,
// whose recursion has no limit. Where the measure lets a case pass, libplist
// parses it and the levels it built are counted (without recursion): the
// measure must never see fewer levels than libplist builds, and must not
// refuse what is shallow enough.
#include "MacOnLinux/PlistNesting.h"
#include "tests/support/DeepPlist.h"

#include <QtTest>

#include <plist/plist.h>
#include <utility>
#include <vector>

using maclinux::plistNestingWithin;

namespace {

// Levels of arrays and dictionaries in what libplist made of data (0: nothing).
int libplistLevels(const QByteArray& data)
{
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return 0;
    int deepest = 0;
    std::vector<std::pair<plist_t, int>> open{{root, 1}};
    while (!open.empty()) {
        const auto [node, level] = open.back();
        open.pop_back();
        const plist_type type = plist_get_node_type(node);
        if (type == PLIST_ARRAY) {
            deepest = std::max(deepest, level);
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                open.push_back({plist_array_get_item(node, i), level + 1});
        } else if (type == PLIST_DICT) {
            deepest = std::max(deepest, level);
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (plist_t value = nullptr;; value = nullptr) {
                plist_dict_next_item(node, it, nullptr, &value);
                if (!value)
                    break;
                open.push_back({value, level + 1});
            }
            free(it);
        }
    }
    // Freed bottom up: plist_free recurses, and the cases are shallow.
    plist_free(root);
    return deepest;
}

// A binary property list of the given objects (references of 1 byte,
// offsets of 4), the top object first.
QByteArray bplist(const QList<QByteArray>& objects)
{
    QByteArray out = "bplist00";
    QList<quint32> offsets;
    for (const QByteArray& o : objects) {
        offsets << quint32(out.size());
        out += o;
    }
    auto be = [&](quint64 v, int width) {
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
            out += char((v >> shift) & 0xff);
    };
    const quint64 table = quint64(out.size());
    for (quint32 offset : offsets)
        be(offset, 4);
    out += QByteArray(6, '\0');
    out += char(4);
    out += char(1);
    be(quint64(objects.size()), 8);
    be(0, 8);
    be(table, 8);
    return out;
}

const QByteArray kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

} // namespace

class PlistNestingTest : public QObject
{
    Q_OBJECT

private slots:
    void measure_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("within");
        QTest::addColumn<int>("levels"); // what libplist builds (0 nothing; -1 too deep to let it try)

        QTest::newRow("xml, 512 levels") << deepplist::xml(512, "K", "v") << 512 << true << 512;
        QTest::newRow("xml, 513 levels") << deepplist::xml(513, "K", "v") << 512 << false << 513;
        QTest::newRow("xml, 200,000 levels") << deepplist::xml(200000, "K", "v") << 512 << false << -1;
        QTest::newRow("binary, 512 levels") << deepplist::binary(512, "K", "v") << 512 << true << 512;
        QTest::newRow("binary, 513 levels") << deepplist::binary(513, "K", "v") << 512 << false << 513;
        QTest::newRow("binary, 100,000 levels") << deepplist::binary(100000, "K", "v") << 512 << false << -1;

        // Wide is not deep; an empty array is a level of its own.
        QByteArray wide = kHead + "<array>";
        for (int i = 0; i < 5000; ++i)
            wide += "<array/><dict/><string>x</string>";
        wide += "</array></plist>";
        QTest::newRow("xml, 10,000 empty values side by side") << wide << 2 << true << 2;
        QTest::newRow("xml, an empty array one level down") << wide << 1 << false << 2;
        QTest::newRow("xml, after an empty top value") << kHead + "<array/><array><array/></array></plist>" << 2 << false << 3;

        // Tags in comments and CDATA are text; a comment start in a quoted
        // attribute and a quote in a text are not what they seem.
        QTest::newRow("xml, tags in a comment")
            << kHead + "<dict><key>a</key><!-- <array><array><array> --><string>x</string></dict></plist>" << 1 << true << 1;
        QTest::newRow("xml, tags in CDATA")
            << kHead + "<dict><key>a</key><string><![CDATA[<array><array>]]></string></dict></plist>" << 1 << true << 1;
        QTest::newRow("xml, comment start in an attribute")
            << kHead + "<dict><key>a</key><array q=\"<!--\"><array><array></array></array></array></dict> -->" << 3
            << false << 4;
        QTest::newRow("xml, quote in a text")
            << kHead + "<dict><key>a\"</key><array><array></array></array><key>b\"</key></dict>" << 2 << false << 3;
        QTest::newRow("xml, NUL byte in tag names")
            << kHead + QByteArray("<array\0x><array\0y><array/></array></array>", 42) << 2 << false << 3;
        QTest::newRow("xml, nesting after the top value")
            << kHead + "<dict></dict></plist><array><array><array>" << 1 << true << 1;

        // Binary: objects shared, in a loop, with long counts, keys that are arrays.
        QByteArray shared(1, char(0xaf));
        shared += QByteArray("\x11\x03\xe8", 3); // 1000 entries
        shared += QByteArray(1000, '\x01');
        QTest::newRow("binary, one array in 1,000 places")
            << bplist({shared, QByteArray("\xa1\x02", 2), QByteArray("\x51x", 2)}) << 2 << true << 2;
        QTest::newRow("binary, the same, one level less") << bplist({shared, QByteArray("\xa1\x02", 2), QByteArray("\x51x", 2)})
                                                          << 1 << false << 2;
        QTest::newRow("binary, an array holding itself") << bplist({QByteArray("\xa1\x00", 2)}) << 512 << false << 0;
        QTest::newRow("binary, a loop below the top")
            << bplist({QByteArray("\xa1\x01", 2), QByteArray("\xa1\x02", 2), QByteArray("\xa1\x01", 2)}) << 512 << false << 0;
        QTest::newRow("binary, a key that holds arrays")
            << bplist({QByteArray("\xd1\x01\x02", 3), QByteArray("\xa1\x03", 2), QByteArray("\x51x", 2),
                       QByteArray("\xa0", 1)})
            << 2 << false << 0;

        // What is no property list passes: the parser refuses it.
        QTest::newRow("too short") << QByteArray("<array>") << 0 << true << 0;
        QTest::newRow("binary trailer out of range") << QByteArray("bplist00\xa1\x00", 10) + QByteArray(32, '\xff') << 1
                                                      << true << 0;
    }

    void measure()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, limit);
        QFETCH(bool, within);
        QFETCH(int, levels);
        QCOMPARE(plistNestingWithin(data.toStdString(), limit), within);
        if (levels >= 0)
            QCOMPARE(libplistLevels(data), levels);
    }
};

QTEST_APPLESS_MAIN(PlistNestingTest)
#include "tst_plistnesting.moc"
