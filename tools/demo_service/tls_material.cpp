/*
 * Builds a TLS identity with OpenSSL: a P-256 CA kept in two PEM files, and a localhost server
 * certificate signed by it. The CA is loaded from disk while it is usable; otherwise it is
 * generated, signed with its own key and written out. The caller then passes it to the issuing
 * function, which returns the server key without storing it. Both certificates grow through the
 * same helpers, in a fixed order: subject and public key, issuer, extensions, and the signature
 * last, because it covers everything before it.
 */
#include "tls_material.h"

#include "crypto_util.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace demo {
namespace {

struct BioDeleter {
  void operator()(BIO *bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Long enough that a developer's trusted CA file stays valid for years;
// the server certificate is re-issued at every start anyway.
constexpr long kCaLifetimeSeconds = 10L * 365 * 24 * 3600;
constexpr long kServerLifetimeSeconds = 90L * 24 * 3600;
// Tolerates a little clock skew between the service and the client.
constexpr long kBackdateSeconds = 3600;

PkeyPtr newKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throwOpenSslError("cannot generate an EC key");
  return key;
}

// Uses 127 random bits, so certificates issued by one CA get different serials in practice without
// a stored counter.
void setRandomSerial(X509 *cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throwOpenSslError("random source failed");
  bytes[0] &= 0x7f;  // serial numbers must be positive
  // BN_bin2bn reads the most significant byte first, which is why the sign bit was cleared in
  // bytes[0].
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(bytes, sizeof bytes, nullptr), BN_free);
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert))) throwOpenSslError("cannot set serial");
}

// The context hands OpenSSL both certificates, because values such as "hash" and "keyid:always"
// are computed from them. The subject's public key must therefore be set before this is called.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) throwOpenSslError("cannot build certificate extension");
  // X509_add_ext stores a copy, so the extension is freed here in either case, before the check
  // can leave the function.
  const int added = X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  if (added != 1) throwOpenSslError("cannot add certificate extension");
}

// Returns an unsigned certificate without issuer or extensions; the caller adds those and signs.
// The caller also keeps ownership of `subjectKey`.
X509Ptr newCertificate(const char *commonName, EVP_PKEY *subjectKey, long lifetime) {
  X509Ptr cert(X509_new());
  if (!cert) throwOpenSslError("cannot allocate certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  setRandomSerial(cert.get());
  // Both limits are offsets from now: a server certificate issued at 12:00 is valid from 11:00
  // that day until 12:00 UTC 90 days later.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime);
  X509_set_pubkey(cert.get(), subjectKey);
  // This pointer belongs to the certificate, so the entries added below change it directly and
  // nothing needs freeing.
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Quorix demo"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                             0);
  return cert;
}

// A file that cannot be opened gives an empty string; loadExisting() then finds no PEM block in it
// and reports failure.
std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// No cipher is passed, so the PEM is unencrypted and loadExisting() can read it back without a
// passphrase.
std::string keyPem(EVP_PKEY *key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throwOpenSslError("cannot encode key");
  }
  // `data` points into the BIO's own buffer, so the string must copy it before `bio` is released.
  char *data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// Fills `out` only when every check passes. On false the caller generates a new pair and replaces
// both files.
bool loadExisting(const std::filesystem::path &caFile, const std::filesystem::path &caKeyFile, CertifiedKey &out) {
  std::error_code error;
  if (!std::filesystem::exists(caFile, error) || !std::filesystem::exists(caKeyFile, error)) return false;
  const std::string certText = readFile(caFile);
  const std::string keyText = readFile(caKeyFile);
  BioPtr certBio(BIO_new_mem_buf(certText.data(), static_cast<int>(certText.size())));
  BioPtr keyBio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
  X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  // Failed PEM reads leave entries in the thread's OpenSSL error queue, where they could be
  // mistaken for the cause of a later failure.
  ERR_clear_error();
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) return false;
  // Re-create a CA that expires within a month so that a long-lived checkout
  // never starts failing TLS in the middle of a session.
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), nullptr) <= 0) return false;
  // On 1 March, a CA that ends on 20 March is replaced and one that ends on 15 April is kept.
  time_t soon = time(nullptr) + 30L * 24 * 3600;
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), &soon) <= 0) return false;
  out.certificate = std::move(cert);
  out.key = std::move(key);
  return true;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path &path, const std::string &content, mode_t mode) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // A name of this process's own, so that two services sharing a directory
  // never write into the same temporary file.
  const std::filesystem::path temporary = path.string() + ".tmp." + std::to_string(::getpid());
  // O_TRUNC empties a leftover from an earlier process with the same id. The umask can narrow the
  // mode given here, so fchmod then sets it exactly.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  ::fchmod(fd, mode);
  // A short write counts as a failure too: the temporary file is removed and the old target stays
  // as it was.
  const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!written) {
    std::filesystem::remove(temporary);
    throw std::runtime_error("cannot write " + path.string());
  }
  std::filesystem::rename(temporary, path);
}

std::string certificatePem(X509 *certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) throwOpenSslError("cannot encode certificate");
  char *data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

CertifiedKey loadOrCreateCertificateAuthority(const std::filesystem::path &caFile,
                                              const std::filesystem::path &caKeyFile, bool &created) {
  CertifiedKey ca;
  if (loadExisting(caFile, caKeyFile, ca)) {
    created = false;
    return ca;
  }
  ca.key = newKey();
  ca.certificate = newCertificate("Quorix demo service CA (development only)", ca.key.get(), kCaLifetimeSeconds);
  // Issuer and subject are the same name, which together with signing by its own key makes this a
  // self-signed root.
  X509_set_issuer_name(ca.certificate.get(), X509_get_subject_name(ca.certificate.get()));
  // With pathlen:0 this CA can sign server certificates but no further CA beneath it.
  addExtension(ca.certificate.get(), ca.certificate.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(ca.certificate.get(), ca.certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.certificate.get(), ca.certificate.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(ca.certificate.get(), ca.key.get(), EVP_sha256()) == 0) throwOpenSslError("cannot sign CA certificate");
  // The key first: a CA file without its key would be replaced at next start.
  writeFileAtomically(caKeyFile, keyPem(ca.key.get()), 0600);
  writeFileAtomically(caFile, certificatePem(ca.certificate.get()), 0644);
  created = true;
  return ca;
}

// Needs both halves of `ca`: the certificate for issuer name and key identifier, the key for
// signing.
CertifiedKey issueServerCertificate(const CertifiedKey &ca) {
  CertifiedKey server;
  server.key = newKey();
  server.certificate = newCertificate("localhost", server.key.get(), kServerLifetimeSeconds);
  X509_set_issuer_name(server.certificate.get(), X509_get_subject_name(ca.certificate.get()));
  X509 *cert = server.certificate.get();
  addExtension(cert, ca.certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, ca.certificate.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(cert, ca.certificate.get(), NID_ext_key_usage, "serverAuth");
  // TLS clients match the host against these names. The last entry is the prefix "IP:" followed by
  // the address "::1".
  addExtension(cert, ca.certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  // Taken from the CA's subject key identifier, so the CA must carry that extension already;
  // "always" makes its absence an error.
  addExtension(cert, ca.certificate.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert, ca.key.get(), EVP_sha256()) == 0) throwOpenSslError("cannot sign server certificate");
  return server;
}

}  // namespace demo
