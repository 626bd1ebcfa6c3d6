#include "platform/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

namespace {

// One provider for the process: opening it is the costly part, and its handle may be shared by
// threads.
BCRYPT_ALG_HANDLE provider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            return BCRYPT_ALG_HANDLE(nullptr);
        return h;
    }();
    return handle;
}

bool add(BCRYPT_HASH_HANDLE hash, QByteArrayView bytes) {
    return bytes.isEmpty() ||
           BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                          ULONG(bytes.size()), 0) >= 0;
}

}  // namespace

Sha256Digest sha256(QByteArrayView first, QByteArrayView second) {
    Sha256Digest digest{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The system allocates the hash object itself (Windows 7 and later).
    if (!provider() || BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0)
        qFatal("SHA-256 is not available from the system");
    const bool hashed = add(hash, first) && add(hash, second) &&
                        BCryptFinishHash(hash, digest.data(), ULONG(digest.size()), 0) >= 0;
    BCryptDestroyHash(hash);
    if (!hashed)
        qFatal("SHA-256 failed");
    return digest;
}
