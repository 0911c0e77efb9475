// bench_copy move|copy SOURCE DEST
// Moves or copies every file of SOURCE (not its sub-folders) into DEST with one
// copy thread, as the installer does with the data files it found. Prints
// nothing when every file is done; otherwise the last result on standard
// error, with exit status 1.
#include "MacSpecific/TRNV/CopyThread.h"
#include "MacSpecific/TRNV/FileIdentity.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || (args[1] != "move" && args[1] != "copy")) {
        fprintf(stderr, "usage: bench_copy move|copy SOURCE DEST\n");
        return 2;
    }
    sCopyFiles = args[1] == "move";
    sResultList = QDir(args[2]).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& file : sResultList)
        sResultIdentities.append(identityOf(file.absoluteFilePath()));

    int lastCode = 0;
    QString lastText;
    CopyThread thread(nullptr, PinnedFolder(args[3]));
    QObject::connect(&thread, &CopyThread::copyResult, [&](int code, const QString& text) {
        lastCode = code;
        lastText = text;
    });
    thread.start();
    thread.wait();
    if (lastCode != 0) {
        fprintf(stderr, "bench_copy: %d %s\n", lastCode, qPrintable(lastText));
        return 1;
    }
    return 0;
}
