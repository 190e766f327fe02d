// SPDX-License-Identifier: MIT
// windows.h as the Windows platform includes it: without the parts it does
// not use, and without the min and max macros, which the C++ runtime's
// headers may have asked for already.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
