// The crypto backend of the platform the tests were built for.
#pragma once

#if defined(_WIN32)
#include "platform/win32/cng_crypto.h"
#else
#include "platform/openssl/openssl_crypto.h"
#endif

namespace tarvex::secure::testing {

#if defined(_WIN32)
using NativeCrypto = platform::CngCrypto;
#else
using NativeCrypto = platform::OpensslCrypto;
#endif

}  // namespace tarvex::secure::testing
