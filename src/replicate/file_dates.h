#pragma once
// File dates as both sources compare them: local time in the two-second steps
// of a DOS date and time.

#include "platform/datetime.h"
#include "platform/files.h"

namespace pw {

// value with its odd second and milliseconds dropped.
TDateTime InTwoSecondSteps(TDateTime value);

// The last-write time of a listed local file, as local time in two-second steps.
TDateTime LocalFileDate(const FileInfo& info);

}  // namespace pw
