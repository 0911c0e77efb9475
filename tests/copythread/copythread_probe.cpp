// copythread_probe move|copy DEST FILE...
// Runs one copy thread over FILE... into DEST and prints what it reports, one
// line per signal in the order emitted:
//   result <code> <text, percent-encoded>
//   copied <number>
//   finished
#include "MacSpecific/TRNV/CopyThread.h"
#include "MacSpecific/TRNV/FileIdentity.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || (args[1] != "move" && args[1] != "copy")) {
        fprintf(stderr, "usage: copythread_probe move|copy DEST FILE...\n");
        return 2;
    }
    sCopyFiles = args[1] == "move";
    for (int i = 3; i < args.size(); ++i) {
        sResultList.append(QFileInfo(args[i]));
        sResultIdentities.append(identityOf(args[i]));
    }

    CopyThread thread(nullptr, PinnedFolder(args[2]));
    // Direct connections: the lines come out in the worker, in order of emission.
    QObject::connect(&thread, &CopyThread::copyResult, [](int code, const QString& text) {
        printf("result %d %s\n", code, text.toUtf8().toPercentEncoding().constData());
    });
    QObject::connect(&thread, &CopyThread::copiedFile, [](int index) { printf("copied %d\n", index); });
    QObject::connect(&thread, &QThread::finished, [] { printf("finished\n"); });
    thread.start();
    thread.wait();
    fflush(stdout);
    return 0;
}
