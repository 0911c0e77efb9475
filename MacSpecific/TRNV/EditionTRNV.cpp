#include "MacSpecific/TRNV/Edition.h"

// The TRNV edition: the Meridon Vantis Database.
namespace {
const char* const kSuffixes[] = {"mrentry", "mrkentry", "mrindex", "mrkindex", nullptr};
}

extern const Edition kEdition = {
    "TRNV",
    "TRNV Installer",
    "Meridon Vantis Database",
    "Welcome to the Meridon Vantis Database Installer",
    "DUZEV400",
    "/../DUZEV400",
    "/Volumes/USB DISK/DUZEV400",
    "/Library/Application Support/Quorvane/DUZEV400",
    "com.quorv.MeridonTRNV",
    "TRNVFullDatabasePath",
    "10-15 minutes",
    kSuffixes,
    ":/images/TRNV_DVD_Artwork.png",
    nullptr,
    "DUZEV400 Installer: %s",
    "com.quorv.TRNVInstaller",

    "Please read the License Agreement below.  You must accept its terms to install the Meridon Vantis Database.",
    "The DUZEV400 database source folder was not found.\nPlease press \"Find data files\" to locate the \"DUZEV400\" database source files folder.",
    "This Installer will copy or move the Meridon Vantis Database from the source folders to your hard disk.\n\nThe databases will occupy approximately %1 GB  of additional disk space.",
    "This Installer will copy or move the Meridon Vantis Database from \"%1\" to your hard disk.\n\nThe databases will occupy approximately %2 GB  of additional disk space.",
    "No DUZEV400 database files were found in %1.\nPlease press \"Find data files\" to locate the \"DUZEV400\" database source files folder.",
    "The Meridon Vantis Database is now ready for use.",
};
