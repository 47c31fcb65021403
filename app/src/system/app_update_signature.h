// The Linux update package's signature: Ed25519 over a short message that
// binds the package to one release: platform, version name, version code,
// the lowest version code that may stay installed, and the package's
// SHA-256 digest. A signature over the digest alone would let an old signed
// package be served again as a newer version (or a required one), or for
// another system.
#pragma once

#include <QByteArray>
#include <QString>

class AppReleaseManifest;

// The signed message, in UTF-8, one field a line:
//   "quorix-release-v1", platform, version name, version code, minimum
//   version code (both decimal), digest (64 lower-case hex digits)
// joined by "\n". The release feed signs exactly this text.
QByteArray releaseSignatureMessage(const QString& platform, const QString& versionName, qint64 versionCode,
                                   qint64 minimumVersionCode, const QString& sha256Hex);
QByteArray releaseSignatureMessage(const AppReleaseManifest& manifest);

// True only when `signatureBase64` (standard Base64 of 64 bytes) is a valid
// signature of `message` by the Ed25519 key in the PEM file at
// `publicKeyPemPath`. A missing or unreadable key, a key of another type or
// a malformed signature all give false.
bool verifyReleaseSignature(const QByteArray& message, const QString& signatureBase64,
                            const QString& publicKeyPemPath);
