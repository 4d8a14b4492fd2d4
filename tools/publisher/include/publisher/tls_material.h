#pragma once
// Throw-away TLS material for the local publisher service: a certificate authority and a server certificate
// signed by it, made in-process with OpenSSL (EC P-256 keys, SHA-256 signatures, valid from an hour ago for
// seven days). The server certificate names every given address as an IP subject alternative name, plus
// "localhost". Nothing is cached or shared: every call makes new keys, so no two servers trust each other's
// CA.

#include <string>
#include <vector>

namespace publisher {

struct TlsMaterial {
    std::string ca_cert_pem;      // hand this (as a file) to the client under test
    std::string server_cert_pem;  // the server's chain: its certificate only; clients must know the CA
    std::string server_key_pem;

    // Makes new material for a server listening on `addresses` (numeric IPv4 or IPv6). False with a message
    // in `error` when OpenSSL fails or an address is not numeric.
    static bool Generate(const std::vector<std::string>& addresses, TlsMaterial* out, std::string* error);
};

}  // namespace publisher
