/*
 * Defines kEdition, the constant Edition record for the Cadrine edition. Its values are filled by
 * position, in the order the Edition type declares its fields: names and titles, the folder name
 * and the paths built on it, identifiers, a duration text, the data file suffixes, an artwork
 * resource and the texts shown on the pages.
 */
#include "MacSpecific/TRNV/Edition.h"

// The Cadrine edition: the Meridon Cadrine Database.
namespace {
// The list ends with nullptr, so a reader can walk it without a count. The unnamed namespace keeps
// kSuffixes private to this file, so each edition file can use the same name.
const char* const kSuffixes[] = {"mrimage", "mrin", nullptr};
}

// extern gives this namespace-scope const external linkage, which it would otherwise lack. Linking
// a second edition file would define kEdition twice. The messages use Qt-style %1 and %2
// placeholders, while the title text uses printf-style %s.
extern const Edition kEdition = {
    "Cadrine",
    "Cadrine Database Installer",
    "Meridon Cadrine Database",
    "Welcome to the Meridon Cadrine Database Installer",
    "Cadrine",
    "/../Cadrine",
    "/Volumes/USB DISK/Cadrine",
    "/Library/Application Support/Quorvane/Cadrine",
    "com.quorv.MeridonCadrine",
    "CadrineFullDatabasePath",
    "2-3 minutes",
    kSuffixes,
    ":/images/TRNV_DVD_Artwork.png",
    nullptr,
    "Cadrine Installer: %s",
    "com.quorv.CadrineInstaller",

    "Please read the License Agreement below.  You must accept its terms to install the Meridon Cadrine Database.",
    "The Cadrine database source folder was not found.\nPlease press \"Find data files\" to locate the \"Cadrine\" database source files folder.",
    "This Installer will copy or move the Meridon Cadrine Database from the source folders to your hard disk.\n\nThe databases will occupy approximately %1 GB  of additional disk space.",
    "This Installer will copy or move the Meridon Cadrine Database from \"%1\" to your hard disk.\n\nThe databases will occupy approximately %2 GB  of additional disk space.",
    "No Cadrine database files were found in %1.\nPlease press \"Find data files\" to locate the \"Cadrine\" database source files folder.",
    "The Meridon Cadrine Database is now ready for use.",
};
