#pragma once
// The build-time constants of one database edition. Each program links
// exactly one row (EditionKLB.cpp, EditionTRNV.cpp, EditionCadrine.cpp);
// nothing chooses or changes the edition at run time.

struct Edition {
    const char* code;                 // "KLB"
    const char* installerName;        // "KLB Installer"
    const char* displayName;          // "Meridon Ostrel Database"
    const char* windowTitle;          // "Welcome to the " + display name + " Installer"
    const char* folderName;           // "DOVO300"
    const char* sourceBesideBundle;   // "/../DOVO300", appended to the bundle path
    const char* sourceOnUsbDisk;      // "/Volumes/USB DISK/DOVO300"
    const char* defaultDestination;   // "/Library/Application Support/Quorvane/DOVO300"
    const char* preferenceDomain;     // "com.quorv.MeridonKLB"
    const char* preferenceKey;        // "KLBFullDatabasePath"
    const char* installTimeEstimate;  // "2-3 minutes"
    const char* const* dataSuffixes;  // complete suffixes, case-sensitive, null-terminated
    const char* backgroundArtwork;    // resource path of the wizard's background
    const char* perUserFlagKey;       // "Preferences.KLBSettings", or null when not written
    const char* copyLogPrefix;        // "DOVO300 Installer: %s"
    const char* bundleIdentifier;     // "com.quorv.KLBInstaller"

    // Texts built from the fields above.
    const char* eulaExplanation;      // licence page
    const char* noSourceFolderText;   // source page, nothing found by default
    const char* sizeTextDefault;      // source page, default folder: %1 GB
    const char* sizeTextChosen;       // source page, chosen folder: %1 folder, %2 GB
    const char* noDataFilesText;      // source page, chosen folder without data: %1 folder
    const char* readyForUseText;      // conclusion page, success subtitle
};

// The row this program was linked with.
extern const Edition kEdition;
