#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

// The service's TLS identity: a development CA that the demo client build
// trusts through its extra CA file, and a short-lived "localhost" server
// certificate issued by it at every start.
namespace demo {

struct X509Deleter {
  void operator()(X509 *cert) const { X509_free(cert); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct CertifiedKey {
  X509Ptr certificate;
  PkeyPtr key;
};

// Reuses the CA stored at `caFile` with its private key at `caKeyFile` when
// both load, match and are still valid; otherwise creates a new CA and writes
// both (the key file readable by its owner only). `created` tells which.
CertifiedKey loadOrCreateCertificateAuthority(const std::filesystem::path &caFile,
                                              const std::filesystem::path &caKeyFile, bool &created);

// A server certificate for "localhost", 127.0.0.1 and ::1 signed by `ca`.
CertifiedKey issueServerCertificate(const CertifiedKey &ca);

std::string certificatePem(X509 *certificate);

// Writes `content` with permissions `mode` to a temporary file beside `path`
// and renames it into place, so that a reader never sees half of it.
void writeFileAtomically(const std::filesystem::path &path, const std::string &content, mode_t mode);

}  // namespace demo
