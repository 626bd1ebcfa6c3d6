#include "platform/Sha256.h"

#include <gcrypt.h>

namespace {

// libgcrypt wants its version checked once before any other call; secure memory is for keys,
// and a digest of public bytes needs none.
bool initialise() {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
}

}  // namespace

Sha256Digest sha256(QByteArrayView first, QByteArrayView second) {
    static const bool ready = initialise();
    Q_UNUSED(ready);
    gcry_buffer_t parts[2] = {};
    parts[0].size = parts[0].len = size_t(first.size());
    parts[0].data = const_cast<char*>(first.data());
    parts[1].size = parts[1].len = size_t(second.size());
    parts[1].data = const_cast<char*>(second.data());
    Sha256Digest digest{};
    if (gcry_md_hash_buffers(GCRY_MD_SHA256, 0, digest.data(), parts, 2) != 0)
        qFatal("SHA-256 failed in libgcrypt");
    return digest;
}
