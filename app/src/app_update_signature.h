// The Linux update package's signature: Ed25519 over a short message that
// binds the package to one release (platform, version code and the
// package's SHA-256 digest), checked against the release key of the build.
// A signature over the digest alone would let an old signed package be
// served again as a newer version, or for another system.
#pragma once

#include <QByteArray>
#include <QString>

// The signed message, in ASCII:
//   "quorix-release-v1\n" platform "\n" version code (decimal) "\n" digest (64 lower-case hex digits)
// The release feed signs exactly this text.
QByteArray releaseSignatureMessage(const QString& platform, qint64 versionCode, const QString& sha256Hex);

// True only when `signatureBase64` (standard Base64 of 64 bytes) is a valid
// signature of `message` by the Ed25519 key in the PEM file at
// `publicKeyPemPath`. A missing or unreadable key, a key of another type or
// a malformed signature all give false.
bool verifyReleaseSignature(const QByteArray& message, const QString& signatureBase64,
                            const QString& publicKeyPemPath);
