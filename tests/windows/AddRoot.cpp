// Adds a CA certificate to the ROOT list of the Windows certificate store, or removes it, the way
// an administrator's tool does: through the system's certificate API.
// Usage: AddRoot add|remove CA.pem      Exit status 0 when done.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "remove") != 0)) {
        std::fprintf(stderr, "usage: AddRoot add|remove CA.pem\n");
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    DWORD size = 0;
    if (pem.empty() ||
        !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        std::fprintf(stderr, "AddRoot: no PEM certificate in %s\n", argv[2]);
        return 1;
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         der.data(), &size, nullptr, nullptr);
    HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
    if (root == nullptr) {
        std::fprintf(stderr, "AddRoot: cannot open the ROOT store (%lu)\n", GetLastError());
        return 1;
    }
    bool done = false;
    if (argv[1][0] == 'a') {
        done = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else {
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
        PCCERT_CONTEXT found =
            wanted == nullptr ? nullptr
                              : CertFindCertificateInStore(root, X509_ASN_ENCODING, 0,
                                                           CERT_FIND_EXISTING, wanted, nullptr);
        done = found != nullptr && CertDeleteCertificateFromStore(found); // frees found
        if (wanted != nullptr) {
            CertFreeCertificateContext(wanted);
        }
    }
    if (!done) {
        std::fprintf(stderr, "AddRoot: %s failed (%lu)\n", argv[1], GetLastError());
    }
    CertCloseStore(root, 0);
    return done ? 0 : 1;
}
