// The build's provider of the locked data file's cryptography (ZARN_CRYPTO):
// the system's own, CNG, on Windows; OpenSSL elsewhere.
#pragma once

#ifdef ZARN_CRYPTO_BCRYPT
#include "BCryptCrypto.h"
using TSystemCrypto = TBCryptCrypto;
#else
#include "OpenSslCrypto.h"
using TSystemCrypto = TOpenSslCrypto;
#endif
