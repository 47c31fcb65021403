/*
 * Builds the text a release signature covers and checks an Ed25519 signature over it with OpenSSL.
 * The verifier decodes the signature first, then loads the key from its PEM file, and any step
 * that fails ends in false. OpenSSL objects sit in unique_ptrs with the deleters below, so early
 * returns free them.
 */
#include "app_update_signature.h"

#include "app_update_manifest.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// A public key file is small; anything larger is not one.
constexpr qint64 kMaxKeyFileSize = 16 * 1024;
constexpr qsizetype kEd25519SignatureSize = 64;

std::unique_ptr<EVP_PKEY, KeyFree> readPublicKey(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return nullptr;
    // One byte past the limit is asked for, so 16384 bytes pass while a longer file reads as 16385
    // and is refused without being loaded whole.
    const QByteArray pem = file.read(kMaxKeyFileSize + 1);
    if (pem.isEmpty() || pem.size() > kMaxKeyFileSize) return nullptr;
    // The BIO reads from `pem` without copying it, so `pem` must outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

}  // namespace

QByteArray releaseSignatureMessage(const QString& platform, const QString& versionName, qint64 versionCode,
                                   qint64 minimumVersionCode, const QString& sha256Hex) {
    // No newline follows the digest. Builds 42 and 40 become the lines "42" and "40"; upper-case
    // digest digits are lowered, so both spellings give the same bytes.
    return "quorix-release-v1\n" + platform.toUtf8() + '\n' + versionName.toUtf8() + '\n' +
           QByteArray::number(versionCode) + '\n' + QByteArray::number(minimumVersionCode) + '\n' +
           sha256Hex.toLower().toLatin1();
}

QByteArray releaseSignatureMessage(const AppReleaseManifest& manifest) {
    return releaseSignatureMessage(manifest.platform(), manifest.version(), manifest.build(), manifest.minimumBuild(),
                                   manifest.sha256());
}

bool verifyReleaseSignature(const QByteArray& message, const QString& signatureBase64,
                            const QString& publicKeyPemPath) {
    if (message.isEmpty()) return false;
    // Without the abort option Qt would skip illegal characters and decode the rest.
    const auto decoded =
        QByteArray::fromBase64Encoding(signatureBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kEd25519SignatureSize) return false;
    const auto key = readPublicKey(publicKeyPemPath);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // Ed25519 hashes internally, so the digest type must stay null.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Compared with 1 because OpenSSL may report errors as negative values, which would convert to
    // true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(decoded.decoded.constData()),
                            static_cast<size_t>(decoded.decoded.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}
