#pragma once
// The installer's wizard and the state its pages share.
#include <QFileInfo>
#include <QList>
#include <QWizard>
#include <string>

// Page ids. The licence page comes first although the source page has the lowest id.
enum PageId {
    kSourcePageId = 0,
    kEulaPageId = 1,
    kPickDestPageId = 2,
    kConclusionPageId = 3,
};

// Data files found by the source scan, in the order found.
extern QList<QFileInfo> sResultList;
// Set by the destination check: true moves the data files, false copies them.
extern bool sCopyFiles;
// A splash screen the privilege dialogs hide when it is set; this installer has none.
// Defined with the privilege dialogs (ZKComputeControl), which must not depend on the wizard.
extern QWidget* gSplashScreen;

class TRNV_Installer : public QWizard
{
    Q_OBJECT
public:
    explicit TRNV_Installer(QWidget* parent = nullptr);
    void SetWindowTitle(std::string title);
};

// The wizard of this run, set by main.
extern TRNV_Installer* install_wizard;
TRNV_Installer* GetMainWindow();
