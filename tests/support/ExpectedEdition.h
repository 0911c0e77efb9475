/*
 * Holds, for each of the three editions, the literal texts, paths and preference keys its
 * installer is expected to show or write, and picks the row for the edition the test was linked
 * with. Tests call expectedEdition() and compare its fields with what the program produced;
 * kEdition.code is the only link between the table and the build. Nothing here changes at run
 * time.
 */
#pragma once
// What each edition's program must show and record, written out in full
// rather than built from the edition table, so that a typo in a row of the
// table shows as a difference.
#include "MacSpecific/TRNV/Edition.h"

#include <QtGlobal>

namespace meridontest {

// One row per edition; each field is a NUL-terminated literal, and the texts that contain %1 or %2
// are templates a test fills before comparing.
struct ExpectedEdition {
    const char* code;
    const char* installerName;
    const char* displayName;
    const char* title;
    const char* folderName;
    const char* sourceBesideBundle;
    const char* sourceOnUsbDisk;
    const char* defaultDestination;
    const char* preferenceDomain;
    const char* preferenceKey;
    const char* installTimeEstimate;
    const char* suffixes; // blank-separated
    const char* artwork;
    const char* perUserFlagKey; // null: not written
    // A printf-style template with a single %s to fill.
    const char* copyLogPrefix;
    const char* identifier;
    const char* noSourceFolderText;
    // The default text takes only the size as %1, while the chosen text takes the folder as %1 and
    // the size as %2, so a test must fill them in that order.
    const char* sizeTextDefault;
    const char* sizeTextChosen;
    const char* noDataFilesText;
    const char* readyForUseText;
};

// Row order does not affect lookup, but codes must be unique, because expectedEdition returns the
// first row whose code matches. The Cadrine row points at the same artwork path as TRNV.
const ExpectedEdition kExpectedEditions[] = {
    {"KLB", "KLB Installer", "Meridon Ostrel Database", "Welcome to the Meridon Ostrel Database Installer", "DOVO300",
     "/../DOVO300", "/Volumes/USB DISK/DOVO300", "/Library/Application Support/Quorvane/DOVO300",
     "com.quorv.MeridonKLB", "KLBFullDatabasePath", "2-3 minutes", "mrentry mrkentry mrindex mrkindex",
     ":/images/KLB_DVD_Artwork.png", "Preferences.KLBSettings", "DOVO300 Installer: %s", "com.quorv.KLBInstaller",
     "The DOVO300 database source folder was not found.\nPlease press \"Find data files\" to locate the \"DOVO300\" database source files folder.",
     "This Installer will copy or move the Meridon Ostrel Database from the source folders to your hard disk.\n\nThe databases will occupy approximately %1 GB  of additional disk space.",
     "This Installer will copy or move the Meridon Ostrel Database from \"%1\" to your hard disk.\n\nThe databases will occupy approximately %2 GB  of additional disk space.",
     "No DOVO300 database files were found in %1.\nPlease press \"Find data files\" to locate the \"DOVO300\" database source files folder.",
     "The Meridon Ostrel Database is now ready for use."},
    {"TRNV", "TRNV Installer", "Meridon Vantis Database", "Welcome to the Meridon Vantis Database Installer", "DUZEV400",
     "/../DUZEV400", "/Volumes/USB DISK/DUZEV400", "/Library/Application Support/Quorvane/DUZEV400",
     "com.quorv.MeridonTRNV", "TRNVFullDatabasePath", "10-15 minutes", "mrentry mrkentry mrindex mrkindex",
     ":/images/TRNV_DVD_Artwork.png", nullptr, "DUZEV400 Installer: %s", "com.quorv.TRNVInstaller",
     "The DUZEV400 database source folder was not found.\nPlease press \"Find data files\" to locate the \"DUZEV400\" database source files folder.",
     "This Installer will copy or move the Meridon Vantis Database from the source folders to your hard disk.\n\nThe databases will occupy approximately %1 GB  of additional disk space.",
     "This Installer will copy or move the Meridon Vantis Database from \"%1\" to your hard disk.\n\nThe databases will occupy approximately %2 GB  of additional disk space.",
     "No DUZEV400 database files were found in %1.\nPlease press \"Find data files\" to locate the \"DUZEV400\" database source files folder.",
     "The Meridon Vantis Database is now ready for use."},
    {"Cadrine", "Cadrine Database Installer", "Meridon Cadrine Database", "Welcome to the Meridon Cadrine Database Installer",
     "Cadrine", "/../Cadrine", "/Volumes/USB DISK/Cadrine", "/Library/Application Support/Quorvane/Cadrine",
     "com.quorv.MeridonCadrine", "CadrineFullDatabasePath", "2-3 minutes", "mrimage mrin",
     ":/images/TRNV_DVD_Artwork.png", nullptr, "Cadrine Installer: %s", "com.quorv.CadrineInstaller",
     "The Cadrine database source folder was not found.\nPlease press \"Find data files\" to locate the \"Cadrine\" database source files folder.",
     "This Installer will copy or move the Meridon Cadrine Database from the source folders to your hard disk.\n\nThe databases will occupy approximately %1 GB  of additional disk space.",
     "This Installer will copy or move the Meridon Cadrine Database from \"%1\" to your hard disk.\n\nThe databases will occupy approximately %2 GB  of additional disk space.",
     "No Cadrine database files were found in %1.\nPlease press \"Find data files\" to locate the \"Cadrine\" database source files folder.",
     "The Meridon Cadrine Database is now ready for use."},
};

// The row of the edition this program was linked with, found by its code.
inline const ExpectedEdition& expectedEdition()
{
    // A linear search over three rows, comparing codes as C strings with qstrcmp.
    for (const ExpectedEdition& e : kExpectedEditions) {
        if (qstrcmp(e.code, kEdition.code) == 0)
            return e;
    }
    // qFatal ends the program, so a build whose edition has no row here stops at once instead of
    // being checked against another edition's texts.
    qFatal("unknown edition %s", kEdition.code);
}

} // namespace meridontest
