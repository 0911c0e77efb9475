#include "MacSpecific/TRNV/TRNV_Installer.h"

#include "MacOnLinux/Authorization.h"

#include <QApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

TRNV_Installer* install_wizard = nullptr;

TRNV_Installer* GetMainWindow()
{
    return install_wizard;
}

int main(int argc, char* argv[])
{
    // Before any page and any thread: the rights this program may be granted
    // later must find no way into its memory or descriptors that another
    // process of the user opened while the licence was still being read.
    if (!maclinux::closeToOtherProcesses()) {
        fprintf(stderr, "Cannot close this program to other programs: %s\n", strerror(errno));
        fflush(stderr);
    }
    // The tools' exit status needs SIGCHLD's default action, whatever the
    // program that started this one ignored.
    signal(SIGCHLD, SIG_DFL);
    QApplication app(argc, argv);
    TRNV_Installer wizard;
    install_wizard = &wizard;
    wizard.show();
    const int status = app.exec();
    install_wizard = nullptr;
    return status;
}
