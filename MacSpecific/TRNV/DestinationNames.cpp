#include "MacSpecific/TRNV/DestinationNames.h"

#include <QAtomicInt>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameEntry(const QByteArray& a, const QByteArray& b)
{
    struct stat first;
    struct stat second;
    return lstat(a.constData(), &first) == 0 && lstat(b.constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The name as the folder would compare it. ASCII names have one Unicode
// form, so only their case can matter; that spares the costly
// normalization for almost every name.
QString comparedName(const QString& name, NameRules rules)
{
    bool ascii = true;
    for (const QChar c : name) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return rules.ignoresCase ? name.toLower() : name;
    QString compared = rules.ignoresUnicodeForm ? name.normalized(QString::NormalizationForm_D) : name;
    if (rules.ignoresCase) {
        compared = compared.toCaseFolded();
        if (rules.ignoresUnicodeForm) // folding can undo the decomposition
            compared = compared.normalized(QString::NormalizationForm_D);
    }
    return compared;
}

} // namespace

NameRules nameRulesOf(const QString& folder)
{
    static QAtomicInt probes;
    NameRules rules;
    const QByteArray stem = QFile::encodeName(folder) + "/.mrnames-" + QByteArray::number(getpid()) + "-";
    // The probe ends in "a" and a composed "é"; its variants change only
    // the letter's case or only the accent's form.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray unique = stem + QByteArray::number(probes.fetchAndAddRelaxed(1)) + "-";
        const QByteArray probe = unique + "a\xc3\xa9";
        const int fd = open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return rules;
        }
        close(fd);
        rules.ignoresCase = sameEntry(probe, unique + "A\xc3\xa9");
        rules.ignoresUnicodeForm = sameEntry(probe, unique + "ae\xcc\x81");
        unlink(probe.constData());
        break;
    }
    return rules;
}

QString nameClashes(const QList<QFileInfo>& files, NameRules rules)
{
    // Sorting hashes finds the candidates in n log n time with 8 bytes per
    // file; only files whose hashes meet are compared by name.
    struct Entry {
        uint hash;
        int index;
        bool operator<(const Entry& other) const
        {
            return hash != other.hash ? hash < other.hash : index < other.index;
        }
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(files.size()));
    for (int i = 0; i < files.size(); ++i)
        entries.push_back({qHash(comparedName(files[i].fileName(), rules)), i});
    std::sort(entries.begin(), entries.end());

    std::vector<std::vector<int>> groups; // each in list order
    for (size_t run = 0; run < entries.size();) {
        size_t end = run + 1;
        while (end < entries.size() && entries[end].hash == entries[run].hash)
            ++end;
        if (end - run > 1) {
            // Equal hashes: split by name, the groups in order of first file.
            std::vector<std::pair<QString, std::vector<int>>> byName;
            for (size_t i = run; i < end; ++i) {
                const int index = entries[i].index;
                const QString name = comparedName(files[index].fileName(), rules);
                auto group = std::find_if(byName.begin(), byName.end(),
                                          [&](const auto& g) { return g.first == name; });
                if (group == byName.end())
                    byName.push_back({name, {index}});
                else
                    group->second.push_back(index);
            }
            for (auto& group : byName) {
                if (group.second.size() > 1)
                    groups.push_back(std::move(group.second));
            }
        }
        run = end;
    }
    if (groups.empty())
        return QString();

    std::sort(groups.begin(), groups.end(),
              [](const std::vector<int>& a, const std::vector<int>& b) { return a.front() < b.front(); });
    QString clashing;
    for (const std::vector<int>& group : groups) {
        clashing += "\n";
        for (const int index : group)
            clashing += "\n" + files[index].absoluteFilePath();
    }
    return QStringLiteral("These data files have the same name and would replace each other "
                          "in the destination folder; no file was moved or copied:")
        + clashing;
}
