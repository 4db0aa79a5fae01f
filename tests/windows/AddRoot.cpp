// Adds a CA certificate to the ROOT list of the Windows certificate store, or removes it, the way
// an administrator's tool does: through the system's certificate API; or tells whether the list
// holds it.
// Usage: AddRoot add|remove|listed CA.pem
// Exit status 0 when done (removed: no longer listed; listed: the list holds it), else 1.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Whether a ROOT store opened now lists the certificate.
bool Listed(PCCERT_CONTEXT certificate) {
    HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
    if (root == nullptr) {
        return false;
    }
    PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, certificate, nullptr);
    if (found != nullptr) {
        CertFreeCertificateContext(found);
    }
    CertCloseStore(root, 0);
    return found != nullptr;
}

// Deletes the key of the current user's ROOT list that holds the certificate, named by its
// SHA-1 digest in upper-case hex; none there is fine. Wine's system store reports a deletion
// but keeps this registry copy, which the next process reads again.
void RemoveRegistryCopy(PCCERT_CONTEXT certificate) {
    BYTE digest[20];
    DWORD size = sizeof digest;
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, digest, &size)) {
        return;
    }
    std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
    const wchar_t* digits = L"0123456789ABCDEF";
    for (DWORD i = 0; i < size; ++i) {
        key += digits[digest[i] >> 4];
        key += digits[digest[i] & 15];
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::string verb = argc == 3 ? argv[1] : "";
    if (verb != "add" && verb != "remove" && verb != "listed") {
        std::fprintf(stderr, "usage: AddRoot add|remove|listed CA.pem\n");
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
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (wanted == nullptr) {
        std::fprintf(stderr, "AddRoot: not a certificate: %s (%lu)\n", argv[2], GetLastError());
        return 1;
    }
    bool done = false;
    if (verb == "listed") {
        done = Listed(wanted);
    } else {
        HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
        if (root == nullptr) {
            std::fprintf(stderr, "AddRoot: cannot open the ROOT store (%lu)\n", GetLastError());
            CertFreeCertificateContext(wanted);
            return 1;
        }
        if (verb == "add") {
            done = CertAddCertificateContextToStore(root, wanted, CERT_STORE_ADD_REPLACE_EXISTING,
                                                    nullptr);
        } else {
            PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0,
                                                              CERT_FIND_EXISTING, wanted, nullptr);
            done = found != nullptr && CertDeleteCertificateFromStore(found); // frees found
        }
        CertCloseStore(root, 0);
        if (verb == "remove" && done) {
            RemoveRegistryCopy(wanted);
            done = !Listed(wanted);
        }
        if (!done) {
            std::fprintf(stderr, "AddRoot: %s failed (%lu)\n", verb.c_str(), GetLastError());
        }
    }
    CertFreeCertificateContext(wanted);
    return done ? 0 : 1;
}
