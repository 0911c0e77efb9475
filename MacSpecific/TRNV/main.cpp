#include "MacSpecific/TRNV/TRNV_Installer.h"

#include <QApplication>

TRNV_Installer* install_wizard = nullptr;

TRNV_Installer* GetMainWindow()
{
    return install_wizard;
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TRNV_Installer wizard;
    install_wizard = &wizard;
    wizard.show();
    const int status = app.exec();
    install_wizard = nullptr;
    return status;
}
