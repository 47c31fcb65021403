// Test-only: puts a certificate authority (PEM file named on the command
// line) into the current user's trusted roots, as an administrator would with
// certmgr. The Windows program checks the service's certificate through
// Windows' own chain engine (Qt's Schannel back end), so under Wine the demo
// service's CA must be a root of the test prefix before the program can talk
// to it. Exit 0 when the certificate is there afterwards (also when it
// already was).
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_test_ca CA.pem\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (pem.empty()) {
        std::fprintf(stderr, "trust_test_ca: cannot read %s\n", argv[1]);
        return 1;
    }
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr)) {
        std::fprintf(stderr, "trust_test_ca: %s holds no PEM certificate\n", argv[1]);
        return 1;
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr)) {
        std::fprintf(stderr, "trust_test_ca: %s holds no PEM certificate\n", argv[1]);
        return 1;
    }
    if (!::CertAddEncodedCertificateToSystemStoreW(L"ROOT", der.data(), size)) {
        std::fprintf(stderr, "trust_test_ca: adding the root failed (error %lu)\n", ::GetLastError());
        return 1;
    }
    return 0;
}
