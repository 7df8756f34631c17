// windows.h without its rarely used parts (no sockets, RPC, shell or cryptography headers);
// Windows only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
