#pragma once

#include <QByteArray>

// Ed25519 signatures (RFC 8032), checked with OpenSSL.
namespace Signature {

inline constexpr int publicKeySize = 32;
inline constexpr int signatureSize = 64;

// True only when `signature` is a valid signature of `message` by the holder of `publicKey` (raw bytes).
bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

} // namespace Signature
