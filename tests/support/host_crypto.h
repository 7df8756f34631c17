// The host's crypto backend of the build: CNG on Windows, OpenSSL elsewhere.
#pragma once

#ifdef _WIN32
#include "platform/win32/cng_crypto.h"
#else
#include "platform/openssl/openssl_crypto.h"
#endif

namespace tarvex::testing {

#ifdef _WIN32
using HostCrypto = platform::CngCrypto;
#else
using HostCrypto = platform::OpensslCrypto;
#endif

}  // namespace tarvex::testing
