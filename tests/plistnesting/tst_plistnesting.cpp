// The measure that keeps deep property lists, and those that would expand
// beyond reason, away from libplist, whose recursion has no limit and which
// builds a shared object again for each reference to it. Where the measure
// lets a case pass, libplist parses it and what it built is counted (without
// recursion): the measure must never see fewer levels, values or bytes than
// libplist builds, and must not refuse what is within the limits.
#include "MacOnLinux/PlistNesting.h"
#include "tests/support/DeepPlist.h"

#include <QtTest>

#include <plist/plist.h>
#include <utility>
#include <vector>

using maclinux::measurePlistNesting;
using maclinux::PlistLimits;
using maclinux::PlistNesting;

namespace {

// What libplist made of data: levels of arrays and dictionaries (0:
// nothing), values (keys included) and bytes of text and data in them.
struct Built {
    int levels = 0;
    quint64 values = 0;
    quint64 bytes = 0;
};

Built libplistBuilt(const QByteArray& data)
{
    Built built;
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return built;
    std::vector<std::pair<plist_t, int>> open{{root, 1}};
    while (!open.empty()) {
        const auto [node, level] = open.back();
        open.pop_back();
        ++built.values;
        uint64_t length = 0;
        const plist_type type = plist_get_node_type(node);
        if (type == PLIST_ARRAY) {
            built.levels = std::max(built.levels, level);
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                open.push_back({plist_array_get_item(node, i), level + 1});
        } else if (type == PLIST_DICT) {
            built.levels = std::max(built.levels, level);
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (plist_t value = nullptr;; value = nullptr) {
                char* key = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!value)
                    break;
                ++built.values;
                built.bytes += strlen(key);
                free(key);
                open.push_back({value, level + 1});
            }
            free(it);
        } else if (type == PLIST_STRING && plist_get_string_ptr(node, &length)) {
            built.bytes += length;
        } else if (type == PLIST_DATA && plist_get_data_ptr(node, &length)) {
            built.bytes += length;
        }
    }
    // Freed bottom up: plist_free recurses, and the cases are shallow.
    plist_free(root);
    return built;
}

int libplistLevels(const QByteArray& data)
{
    return libplistBuilt(data).levels;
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

// XML: an array of `count` times the element.
QByteArray xmlArray(const QByteArray& element, int count)
{
    return kHead + "<array>" + element.repeated(count) + "</array></plist>";
}

// Key number i of a dictionary, `length` bytes long.
QByteArray key(int i, int length)
{
    return QByteArray::number(i).rightJustified(length, 'k');
}

// XML: an array of `dicts` dictionaries of `keys` keys of `length` bytes each.
QByteArray xmlDicts(int dicts, int keys, int length)
{
    QByteArray out = kHead + "<array>";
    for (int d = 0; d < dicts; ++d) {
        out += "<dict>";
        for (int k = 0; k < keys; ++k)
            out += "<key>" + key(k, length) + "</key><true/>";
        out += "</dict>";
    }
    return out + "</array></plist>";
}

// Binary: a dictionary of `keys` keys (fewer than 250) of `length` bytes
// (fewer than 256), all holding one value, its object first.
QList<QByteArray> binaryDict(int keys, int length, int first)
{
    QByteArray dict = QByteArray("\xdf\x10", 2) + char(keys);
    for (int k = 0; k < keys; ++k)
        dict += char(first + 1 + k);
    dict += QByteArray(keys, char(first + 1 + keys));
    QList<QByteArray> objects{dict};
    for (int k = 0; k < keys; ++k)
        objects << QByteArray("\x5f\x10", 2) + char(length) + key(k, length);
    return objects << QByteArray("\x09", 1);
}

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
        // Reached again by a longer path, an object is as deep as that path
        // makes it: objects 0 = [1, 2], 1 = [3], 2 = [1], 3 = [].
        const QByteArray longerPath = bplist({QByteArray("\xa2\x01\x02", 3), QByteArray("\xa1\x03", 2),
                                              QByteArray("\xa1\x01", 2), QByteArray("\xa0", 1)});
        QTest::newRow("binary, reached again by a longer path") << longerPath << 4 << true << 4;
        QTest::newRow("binary, reached again, one level less") << longerPath << 3 << false << 4;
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
        PlistLimits limits;
        limits.levels = limit;
        const PlistNesting expected = within ? PlistNesting::Within : PlistNesting::TooDeep;
        QCOMPARE(measurePlistNesting(data.toStdString(), limits), expected);
        if (levels >= 0)
            QCOMPARE(libplistLevels(data), levels);
    }

    // Values and bytes: a binary object is built again wherever it is
    // referred to, and counted so.
    void expansion_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint64>("values"); // limits (0: the default)
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<bool>("within");
        QTest::addColumn<bool>("parse"); // let libplist build it and compare

        // 13 arrays of 14 references each: about 14^12 values from some 300 bytes.
        QTest::newRow("binary, each array holding 14 references to the next")
            << deepplist::shared(13, 14, "K", "v") << quint64(0) << quint64(0) << false << false;
        QTest::newRow("binary, the same, 5 arrays") << deepplist::shared(5, 14, "K", "v") << quint64(0) << quint64(0)
                                                    << true << true;

        // One text in 1,000 places: 1,001 values and 10,000 bytes built.
        QByteArray thousand = QByteArray("\xaf\x11\x03\xe8", 4) + QByteArray(1000, '\x01');
        const QByteArray text = bplist({thousand, QByteArray("\x5a") + QByteArray(10, 't')});
        QTest::newRow("binary, one text in 1,000 places") << text << quint64(1001) << quint64(10000) << true << true;
        QTest::newRow("binary, the same, one value less") << text << quint64(1000) << quint64(10000) << false << true;
        QTest::newRow("binary, the same, one byte less") << text << quint64(1001) << quint64(9999) << false << true;
        // UTF-16 text becomes UTF-8, up to 3 bytes for each unit.
        const QByteArray utf16 = bplist({thousand, QByteArray("\x62\x20\xac\x20\xac", 5)}); // "\u20ac\u20ac"
        QTest::newRow("binary, UTF-16 text in 1,000 places") << utf16 << quint64(0) << quint64(6000) << true << true;
        QTest::newRow("binary, the same, fewer bytes") << utf16 << quint64(0) << quint64(5999) << false << true;

        // An array in 100 places, holding one value 100 times: 10,101 values.
        QByteArray hundred = QByteArray("\xaf\x10\x64", 3) + QByteArray(100, '\x01');
        QByteArray inner = QByteArray("\xaf\x10\x64", 3) + QByteArray(100, '\x02');
        const QByteArray nested = bplist({hundred, inner, QByteArray("\x09", 1)});
        QTest::newRow("binary, an array in 100 places") << nested << quint64(10101) << quint64(0) << true << true;
        QTest::newRow("binary, the same array, one value less")
            << nested << quint64(10100) << quint64(0) << false << true;

        // Data of 2,000 bytes in 14^4 places: few values, 77 MB of copies.
        QList<QByteArray> objects;
        for (int i = 0; i < 4; ++i)
            objects << char(0xae) + QByteArray(14, char(i + 1));
        QTest::newRow("binary, 2,000 bytes of data in 38,416 places")
            << bplist(objects + QList<QByteArray>{QByteArray("\x4f\x11\x07\xd0", 4) + QByteArray(2000, 'd')})
            << quint64(0) << quint64(0) << false << false;
        QTest::newRow("binary, 1,000 bytes of data in 38,416 places")
            << bplist(objects + QList<QByteArray>{QByteArray("\x4f\x11\x03\xe8", 4) + QByteArray(1000, 'd')})
            << quint64(0) << quint64(0) << true << true;

        // XML has no references: a value for each element, its text once.
        const QByteArray strings = xmlArray("<string>0123456789</string>", 1000);
        QTest::newRow("xml, 1,000 texts") << strings << quint64(1001) << quint64(20000) << true << true;
        QTest::newRow("xml, the same, one value less") << strings << quint64(1000) << quint64(20000) << false << true;
        QTest::newRow("xml, the same, fewer bytes") << strings << quint64(1001) << quint64(9999) << false << true;
        // Data is counted as its base64 text up to the closing tag (16 + 7
        // bytes each), more than the 12 bytes libplist decodes from it.
        const QByteArray data = xmlArray("<data>MDEyMzQ1Njc4OWFi</data>", 1000);
        QTest::newRow("xml, 1,000 data, at the byte limit") << data << quint64(1001) << quint64(23000) << true << true;
        QTest::newRow("xml, the same, one byte over") << data << quint64(1001) << quint64(22999) << false << false;
    }

    // Keys filed into dictionaries: each counted as compared with every key
    // before it in its dictionary, whatever libplist's hash makes of it; a
    // comparison weighs 1 + L/128 for a key of L bytes (in XML, its closing
    // tag counted in). Every dictionary is counted, however many there are.
    void keyComparisons_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint64>("comparisons"); // the limit (0: the default)
        QTest::addColumn<bool>("within");

        const QByteArray hundred = xmlDicts(1, 100, 4);
        QTest::newRow("xml, 100 keys") << hundred << quint64(4950) << true;
        QTest::newRow("xml, 100 keys, one comparison less") << hundred << quint64(4949) << false;
        const QByteArray ten = xmlDicts(10, 10, 4);
        QTest::newRow("xml, 10 dictionaries of 10 keys") << ten << quint64(450) << true;
        QTest::newRow("xml, 10 dictionaries, one comparison less") << ten << quint64(449) << false;
        QByteArray inner = kHead + "<dict><key>in</key><dict>";
        for (int k = 0; k < 9; ++k)
            inner += "<key>" + key(k, 4) + "</key><true/>";
        inner += "</dict><key>out</key><true/></dict></plist>";
        QTest::newRow("xml, a dictionary's 2 keys and its inner one's 9") << inner << quint64(1 + 36) << true;
        QTest::newRow("xml, the same, one comparison less") << inner << quint64(36) << false;
        const QByteArray longKeys = xmlDicts(1, 10, 250);
        QTest::newRow("xml, 10 keys of 250 bytes") << longKeys << quint64(45 * 3) << true;
        QTest::newRow("xml, 10 keys of 250 bytes, one comparison less") << longKeys << quint64(45 * 3 - 1) << false;
        QTest::newRow("xml, 4,000 keys in one hash chain") << deepplist::collidingKeys(4000, "K", "v") << quint64(0) << true;
        QTest::newRow("xml, 20,000 keys in one hash chain") << deepplist::collidingKeys(20000, "K", "v") << quint64(0) << false;

        const QByteArray binaryHundred = bplist(binaryDict(100, 4, 0));
        QTest::newRow("binary, 100 keys") << binaryHundred << quint64(4950) << true;
        QTest::newRow("binary, 100 keys, one comparison less") << binaryHundred << quint64(4949) << false;
        // Built again for every reference, a dictionary files its keys again.
        const QByteArray shared = bplist(QList<QByteArray>{char(0xaa) + QByteArray(10, '\x01')} + binaryDict(10, 4, 1));
        QTest::newRow("binary, a dictionary of 10 keys in 10 places") << shared << quint64(450) << true;
        QTest::newRow("binary, the dictionary in 10 places, one comparison less") << shared << quint64(449) << false;
        const QByteArray binaryLong = bplist(binaryDict(10, 250, 0));
        QTest::newRow("binary, 10 keys of 250 bytes") << binaryLong << quint64(45 * 2) << true;
        QTest::newRow("binary, 10 keys of 250 bytes, one comparison less") << binaryLong << quint64(45 * 2 - 1) << false;
    }

    void keyComparisons()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint64, comparisons);
        QFETCH(bool, within);
        PlistLimits limits;
        if (comparisons)
            limits.comparisons = comparisons;
        QCOMPARE(measurePlistNesting(data.toStdString(), limits), within ? PlistNesting::Within : PlistNesting::TooManyKeys);
        if (within)
            QVERIFY(libplistBuilt(data).values > 0);
    }

    void expansion()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint64, values);
        QFETCH(quint64, bytes);
        QFETCH(bool, within);
        QFETCH(bool, parse);
        PlistLimits limits;
        if (values)
            limits.values = values;
        if (bytes)
            limits.bytes = bytes;
        const PlistNesting expected = within ? PlistNesting::Within : PlistNesting::TooLarge;
        QCOMPARE(measurePlistNesting(data.toStdString(), limits), expected);
        if (!parse)
            return;
        // Passed, libplist builds no more than the limits; refused, more.
        const Built built = libplistBuilt(data);
        const QString report = QString("%1 values, %2 bytes").arg(built.values).arg(built.bytes);
        QVERIFY2((built.values <= limits.values && built.bytes <= limits.bytes) == within, qPrintable(report));
    }
};

QTEST_APPLESS_MAIN(PlistNestingTest)
#include "tst_plistnesting.moc"
