#pragma once
// SHA-256 by the system's own implementation (libgcrypt on Linux, CNG on Windows), which uses
// the processor's hash instructions: verifying a long record is mostly hashing its rows.

#include <QByteArrayView>
#include <array>

using Sha256Digest = std::array<unsigned char, 32>;

// The digest of first's bytes followed by second's. Safe from any thread.
Sha256Digest sha256(QByteArrayView first, QByteArrayView second = {});
