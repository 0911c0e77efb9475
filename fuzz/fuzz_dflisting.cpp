// The listing of "df -k" as the destination check reads it.
#include "ZKComputeControl/DfProcess.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray listing(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const qint64 mib = CDfProcess::AvailableInListing(listing);
    // Whole MiB of a count of KiB: never more than the largest count allows.
    if (mib > INT64_MAX / 1024 || mib < INT64_MIN / 1024)
        abort();
    return 0;
}
