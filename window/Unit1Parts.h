#pragma once
// The window parts, for the main window's own modules (Unit1*.cpp) and tests that drive a part;
// the parts themselves see only the host interface.

#include "window/UAssistPart.h"
#include "window/ULinkPart.h"
#include "window/UMapPart.h"
#include "window/UObjLibraryPart.h"
#include "window/USharesPart.h"
#include "window/UTasksPart.h"
#include "window/UToolsPart.h"
