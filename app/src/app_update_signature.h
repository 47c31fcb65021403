// The Linux update package's signature: Ed25519 over the 32 bytes of the
// package's SHA-256 digest, checked against the release key of the build.
#pragma once

#include <QByteArray>
#include <QString>

// True only when `signatureBase64` (standard Base64 of 64 bytes) is a valid
// signature of `sha256Digest` by the Ed25519 key in the PEM file at
// `publicKeyPemPath`. A missing or unreadable key, a key of another type or
// a malformed signature all give false.
bool verifyReleaseSignature(const QByteArray& sha256Digest, const QString& signatureBase64,
                            const QString& publicKeyPemPath);
