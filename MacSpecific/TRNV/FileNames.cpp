/*
 * Turns raw path bytes into text a user can read, and tells whether a name survives Qt's
 * byte-to-text-to-byte round trip.
 */
#include "MacSpecific/TRNV/FileNames.h"

#include <QFile>

QString readablePath(const QByteArray& path)
{
    QString text;
    const int size = path.size();
    for (int i = 0; i < size;) {
        const unsigned char lead = static_cast<unsigned char>(path[i]);
        // The lead byte gives the sequence length. 0xC0, 0xC1 and 0xF5 and above give 0, because
        // they only start overlong or out-of-range sequences.
        int length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                   : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
        for (int k = 1; k < length; ++k) {
            // For example, "caf\xE9": 0xE9 asks for three bytes, but none follow, so the length
            // becomes 0 and the result is "caf\xE9" with the escape written out as text.
            if (i + k >= size || (static_cast<unsigned char>(path[i + k]) & 0xc0) != 0x80)
                length = 0;
        }
        if (length > 2) {
            const unsigned char second = static_cast<unsigned char>(path[i + 1]);
            if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f)   // overlong, surrogate
                || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f)) // overlong, too high
                length = 0;
        }
        // Each rejected byte is escaped on its own, and the scan restarts at the next byte.
        if (length == 0) {
            text += QString::asprintf("\\x%02X", lead);
            ++i;
        } else {
            text += QString::fromUtf8(path.constData() + i, length);
            i += length;
        }
    }
    return text;
}

bool carriedByQt(const char* name)
{
    for (const char* c = name; *c; ++c) {
        // A name of only ASCII bytes passes unchanged without any conversion, so the round trip is
        // checked only when some byte is 0x80 or above.
        if (static_cast<unsigned char>(*c) >= 0x80) {
            const QByteArray bytes(name);
            return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
        }
    }
    return true;
}
