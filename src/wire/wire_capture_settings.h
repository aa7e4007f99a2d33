#pragma once
// TWireCaptureSettings: the wire store connection the category map editor
// asks for the station's code lists. The same connection fields and
// defaults as TWireServerSettings; the capture options the station's other
// programs keep beside them are read by nothing here.

#include "wire/wire_item.h"

class TWireCaptureSettings : public TWireServerSettings {};
