/*
 * Rounds dates down to an even second, and converts a listed local file's UTC write time to local
 * time before rounding.
 */
#include "replicate/file_dates.h"

namespace pw {

TDateTime InTwoSecondSteps(TDateTime value) {
    DateTimeParts parts = DecodeDateTime(value);
    parts.second -= parts.second % 2;
    parts.msec = 0;
    TDateTime out = 0;
    // Falls back to the unrounded value when re-encoding fails.
    return TryEncodeDateTime(parts, out) ? out : value;
}

TDateTime LocalFileDate(const FileInfo& info) { return InTwoSecondSteps(UtcToLocal(info.lastWriteUtc)); }

}  // namespace pw
