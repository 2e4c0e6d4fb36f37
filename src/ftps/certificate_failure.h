// A server certificate that the handshake refused, told by kind, with what
// the certificate itself says: the person who reads about it needs the
// names it was made for and the dates it holds, not the library's code.
// Whatever checks the chain (OpenSSL here, another engine elsewhere)
// throws this one type, so that every refusal is explained the same way.
#pragma once

#include <string>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/failure.h"

namespace subir {

enum class certificate_problem {
    untrusted,      // no trusted authority signed it (self-signed included)
    expired,
    not_yet_valid,
    other_name,     // made for names other than the one connected to
    other,          // anything else the check refused
};

// What the certificate holds, as text fit for a line: each name escaped
// and bounded, at most most_names of them; dates as "DD/MM/AAAA" (UTC),
// empty when the certificate could not be read.
struct certificate_facts {
    std::string host;                // the name the certificate was checked against
    std::vector<std::string> names;  // DNS and IP entries, else the common name
    bool more_names = false;         // the certificate names more than these
    std::string valid_from;
    std::string valid_until;
};

inline constexpr std::size_t most_names = 4;
inline constexpr std::size_t longest_name = 80;

class certificate_failure : public failure {
public:
    certificate_failure(const std::string& text, certificate_problem problem,
                        certificate_facts facts)
        : failure(text), problem_(problem), facts_(std::move(facts))
    {
    }
    certificate_problem problem() const { return problem_; }
    const certificate_facts& facts() const { return facts_; }

private:
    certificate_problem problem_;
    certificate_facts facts_;
};

// OpenSSL's verdict (SSL_get_verify_result) as a kind.
certificate_problem problem_of_verify_result(long verify_result);

// The names and dates of `certificate` (none: empty facts but the host).
certificate_facts facts_of(const X509* certificate, const std::string& host);

// The certificate the server presented on `ssl`, which a refused handshake
// still holds in its chain.
certificate_facts facts_of_peer(SSL* ssl, const std::string& host);

// "DD/MM/AAAA" of today, as this machine's clock has it (UTC), for an
// explanation that suspects the clock.
std::string today_text();

}  // namespace subir
