#include "ftps/certificate_failure.h"

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <memory>

#include <asio/ip/address.hpp>

#include <openssl/asn1.h>
#include <openssl/x509v3.h>

#include "base/console.h"
#include "base/password_mask.h"
#include "base/text.h"

namespace subir {
namespace {

// Escaped, and cut on a character boundary: a certificate is the server's
// to fill, and its names end up on one line of a log and in an event.
std::string bounded_name(std::string_view raw)
{
    std::string name = printable_name(mask_password(std::string(raw)));
    if (name.size() <= longest_name)
        return name;
    std::size_t end = 0;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = std::max<std::size_t>(1, utf8_sequence_length(name, at));
        if (at + length > longest_name - 3)
            break;
        at += length;
        end = at;
    }
    name.resize(end);
    return name + "...";
}

std::string date_text(const std::tm& when)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", when.tm_mday, when.tm_mon + 1,
                  when.tm_year + 1900);
    return text;
}

std::string date_text(const ASN1_TIME* when)
{
    std::tm parts{};
    if (when == nullptr || ASN1_TIME_to_tm(when, &parts) != 1)
        return {};
    return date_text(parts);
}

std::string address_text(const ASN1_OCTET_STRING* ip)
{
    if (ip->length == 4) {
        asio::ip::address_v4::bytes_type bytes;
        std::copy(ip->data, ip->data + 4, bytes.begin());
        return asio::ip::make_address_v4(bytes).to_string();
    }
    if (ip->length == 16) {
        asio::ip::address_v6::bytes_type bytes;
        std::copy(ip->data, ip->data + 16, bytes.begin());
        return asio::ip::make_address_v6(bytes).to_string();
    }
    return "?";
}

void add_name(certificate_facts& facts, std::string_view raw)
{
    if (facts.names.size() >= most_names) {
        facts.more_names = true;
        return;
    }
    facts.names.push_back(bounded_name(raw));
}

void read_names(const X509* certificate, certificate_facts& facts)
{
    using names_pointer = std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)>;
    const names_pointer alternatives(
        static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)),
        &GENERAL_NAMES_free);
    if (alternatives) {
        for (int i = 0; i < sk_GENERAL_NAME_num(alternatives.get()); ++i) {
            const GENERAL_NAME* entry = sk_GENERAL_NAME_value(alternatives.get(), i);
            if (entry->type == GEN_DNS) {
                const ASN1_IA5STRING* dns = entry->d.dNSName;
                add_name(facts, std::string_view(reinterpret_cast<const char*>(dns->data),
                                                 static_cast<std::size_t>(dns->length)));
            } else if (entry->type == GEN_IPADD) {
                add_name(facts, address_text(entry->d.iPAddress));
            }
        }
    }
    if (!facts.names.empty() || facts.more_names)
        return;
    // No alternative names: the common name is what a reader looks for.
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0)
        return;
    const ASN1_STRING* common =
        X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, common);
    if (length >= 0)
        add_name(facts, std::string_view(reinterpret_cast<const char*>(utf8),
                                         static_cast<std::size_t>(length)));
    OPENSSL_free(utf8);
}

}  // namespace

certificate_problem problem_of_verify_result(long verify_result)
{
    switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return certificate_problem::untrusted;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return certificate_problem::expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return certificate_problem::not_yet_valid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return certificate_problem::other_name;
    default:
        return certificate_problem::other;
    }
}

certificate_facts facts_of(const X509* certificate, const std::string& host)
{
    certificate_facts facts;
    facts.host = bounded_name(host);
    if (certificate == nullptr)
        return facts;
    read_names(certificate, facts);
    facts.valid_from = date_text(X509_get0_notBefore(certificate));
    facts.valid_until = date_text(X509_get0_notAfter(certificate));
    return facts;
}

certificate_facts facts_of_peer(SSL* ssl, const std::string& host)
{
    // A client's chain starts with the server's own certificate; a refused
    // handshake keeps the chain although it never took the certificate.
    const STACK_OF(X509)* chain = ssl != nullptr ? SSL_get_peer_cert_chain(ssl) : nullptr;
    const X509* leaf = chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0)
                                                                 : nullptr;
    return facts_of(leaf, host);
}

std::string today_text()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    return date_text(parts);
}

}  // namespace subir
