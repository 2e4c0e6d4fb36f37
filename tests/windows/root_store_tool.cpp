// Puts a PEM certificate into, or takes it out of, the Windows "ROOT" store
// of the machine (under Wine: of the test's own prefix), so that a run can
// show that the program trusts what Windows trusts, without CA_FILE.
//
//   root_store_tool add|remove CERT.pem
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> der_of_pem(const char* file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), {}};
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return {};
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: root_store_tool add|remove CERT.pem\n");
        return 2;
    }
    const std::string action = argv[1];
    const std::vector<BYTE> der = der_of_pem(argv[2]);
    if (der.empty()) {
        std::fprintf(stderr, "no certificate in %s\n", argv[2]);
        return 1;
    }
    // The machine's store: adding to the user's ROOT store asks the user first.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (store == nullptr) {
        std::fprintf(stderr, "cannot open the ROOT store (%lu)\n", GetLastError());
        return 1;
    }
    bool done = false;
    if (action == "add") {
        done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else if (action == "remove") {
        PCCERT_CONTEXT wanted =
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        PCCERT_CONTEXT found = wanted ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                                   CERT_FIND_EXISTING, wanted, nullptr)
                                      : nullptr;
        // Deleting frees `found`; not finding it means there is nothing to do.
        done = found == nullptr || CertDeleteCertificateFromStore(found);
        if (wanted)
            CertFreeCertificateContext(wanted);
    }
    if (!done)
        std::fprintf(stderr, "%s failed (%lu)\n", action.c_str(), GetLastError());
    CertCloseStore(store, 0);
    return done ? 0 : 1;
}
