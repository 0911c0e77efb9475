/*
 * Defines kEdition for the KLB edition, the Meridon Ostrel Database. It is filled by position in
 * the order Edition declares its fields. Here the code "KLB" differs from the folder name
 * "DOVO300", and the paths, the title format and the messages are built on the folder name. Unlike
 * the Cadrine record, it gives a string where Cadrine has nullptr.
 */
#include "MacSpecific/TRNV/Edition.h"

// The KLB edition: the Meridon Ostrel Database.
namespace {
// Four suffixes, and the nullptr after them marks the end of the list for any loop that reads it.
const char* const kSuffixes[] = {"mrentry", "mrkentry", "mrindex", "mrkindex", nullptr};
}

// Only one edition file may be linked into a program, since each defines the same external
// kEdition. The %1 and %2 in the messages are filled in numeric order by QString::arg.
extern const Edition kEdition = {
    "KLB",
    "KLB Installer",
    "Meridon Ostrel Database",
    "Welcome to the Meridon Ostrel Database Installer",
    "DOVO300",
    "/../DOVO300",
    "/Volumes/USB DISK/DOVO300",
    "/Library/Application Support/Quorvane/DOVO300",
    "com.quorv.MeridonKLB",
    "KLBFullDatabasePath",
    "2-3 minutes",
    kSuffixes,
    ":/images/KLB_DVD_Artwork.png",
    "Preferences.KLBSettings",
    "DOVO300 Installer: %s",
    "com.quorv.KLBInstaller",

    "Please read the License Agreement below.  You must accept its terms to install the Meridon Ostrel Database.",
    "The DOVO300 database source folder was not found.\nPlease press \"Find data files\" to locate the \"DOVO300\" database source files folder.",
    "This Installer will copy or move the Meridon Ostrel Database from the source folders to your hard disk.\n\nThe databases will occupy approximately %1 GB  of additional disk space.",
    "This Installer will copy or move the Meridon Ostrel Database from \"%1\" to your hard disk.\n\nThe databases will occupy approximately %2 GB  of additional disk space.",
    "No DOVO300 database files were found in %1.\nPlease press \"Find data files\" to locate the \"DOVO300\" database source files folder.",
    "The Meridon Ostrel Database is now ready for use.",
};
