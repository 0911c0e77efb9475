/*
 * Defines kEdition for the TRNV edition, the Meridon Vantis Database. Its code, installer name,
 * folder, bundle identifier and suffixes come from macros in EditionFacts.h, and the remaining
 * values are written here in Edition's field order. The folder paths, the identifier and the
 * settings key are joined from those macros at compile time.
 */
#include "MacSpecific/TRNV/Edition.h"
#include "EditionFacts.h"  // code, installer name, folder, identifier, suffixes: from editions.tsv

// The TRNV edition: the Meridon Vantis Database.
namespace {
// EDITION_DATA_SUFFIXES must expand to a comma-separated list of string literals; the nullptr then
// ends the list.
const char* const kSuffixes[] = {EDITION_DATA_SUFFIXES, nullptr};
}

// Adjacent string literals join at compile time. If EDITION_FOLDER expanded to "X", the fifth
// value would be "/../X". So each macro used this way must be a literal, not a variable.
extern const Edition kEdition = {
    EDITION_CODE,
    EDITION_INSTALLER_NAME,
    "Meridon Vantis Database",
    "Welcome to the Meridon Vantis Database Installer",
    EDITION_FOLDER,
    "/../" EDITION_FOLDER,
    "/Volumes/USB DISK/" EDITION_FOLDER,
    "/Library/Application Support/Quorvane/" EDITION_FOLDER,
    "com.quorv.Meridon" EDITION_CODE,
    EDITION_CODE "FullDatabasePath",
    "10-15 minutes",
    kSuffixes,
    ":/images/TRNV_DVD_Artwork.png",
    nullptr,
    EDITION_FOLDER " Installer: %s",
    EDITION_BUNDLE_IDENTIFIER,

    "Please read the License Agreement below.  You must accept its terms to install the Meridon Vantis Database.",
    "The DUZEV400 database source folder was not found.\nPlease press \"Find data files\" to locate the \"DUZEV400\" database source files folder.",
    "This Installer will copy or move the Meridon Vantis Database from the source folders to your hard disk.\n\nThe databases will occupy approximately %1 GB  of additional disk space.",
    "This Installer will copy or move the Meridon Vantis Database from \"%1\" to your hard disk.\n\nThe databases will occupy approximately %2 GB  of additional disk space.",
    "No DUZEV400 database files were found in %1.\nPlease press \"Find data files\" to locate the \"DUZEV400\" database source files folder.",
    "The Meridon Vantis Database is now ready for use.",
};
