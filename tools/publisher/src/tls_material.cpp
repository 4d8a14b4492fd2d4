/*
 * Builds throwaway TLS material in memory: a fresh P-256 CA key with a self-signed CA certificate,
 * and a server key whose certificate the CA signs. The server certificate's alternative names are
 * localhost plus each given numeric address. Generate checks the addresses first, then makes both
 * keys, then both certificates through MakeCertificate, and finally turns the CA certificate,
 * server certificate and server key into PEM text. Any failing step returns false with an OpenSSL
 * error text and leaves *out untouched, so callers get all three PEM strings or none.
 */
#include "publisher/tls_material.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace publisher {
namespace {

// Wraps an OpenSSL free function as a unique_ptr deleter, so each handle below is released on
// every early return.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Back-dating notBefore by 3600 seconds keeps a client whose clock is up to an hour behind from
// seeing the certificate as not yet valid. notAfter lies 604800 seconds (7 days) ahead.
constexpr long kValidBeforeNowSeconds = 3600;
constexpr long kValidAfterNowSeconds = 7L * 24 * 3600;

// Takes only the oldest queued OpenSSL error, then clears the whole queue so leftovers don't get
// attached to a later failure's message.
std::string OpenSslError(const std::string& what) {
    std::string text = what;
    if (unsigned long code = ERR_get_error(); code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof(buffer));
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    // Giving both issuer and subject to the context lets the "hash" and "keyid:always" values
    // compute key identifiers from these certificates.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    // X509_add_ext stores its own copy, so ExtPtr frees the original; -1 appends the extension at
    // the end.
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for `key`, named `common_name`, signed by `issuer_key` (self-signed when `issuer` is null).
CertPtr MakeCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                        const std::vector<std::pair<int, std::string>>& extensions) {
    CertPtr cert(X509_new());
    // Version value 2 means X.509 v3, the version that can carry extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1) {
        return nullptr;
    }
    unsigned char serial_bytes[16];
    if (RAND_bytes(serial_bytes, sizeof(serial_bytes)) != 1) {
        return nullptr;
    }
    // Clearing the top bit of the first byte limits the 16 random bytes to a 127-bit value.
    serial_bytes[0] &= 0x7F;  // a positive serial number
    BnPtr serial(BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr));
    if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
        return nullptr;
    }
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBeforeNowSeconds) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidAfterNowSeconds) ||
        X509_set_pubkey(cert.get(), key) != 1) {
        return nullptr;
    }
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                                   0) != 1) {
        return nullptr;
    }
    // A null issuer makes the certificate name itself as issuer and act as the issuer for
    // extension contexts. issuer_key signs in either case.
    X509* signer = issuer ? issuer : cert.get();
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) {
        return nullptr;
    }
    for (const auto& [nid, value] : extensions) {
        if (!AddExtension(cert.get(), signer, nid, value)) {
            return nullptr;
        }
    }
    // Signing has to come last because the signature covers every field set above; a result of 0
    // or less is failure.
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) {
        return nullptr;
    }
    return cert;
}

std::string ToPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return {};
    }
    char* data = nullptr;
    // The memory BIO's data has no terminator, so exactly length bytes are copied before the BIO
    // is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string ToPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // A null cipher and password write the private key unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// inet_pton accepts only dotted IPv4 or IPv6 text, so a host name such as localhost fails here.
// The buffer is sized for the larger IPv6 form.
bool IsNumericAddress(const std::string& address) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, address.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

}  // namespace

bool TlsMaterial::Generate(const std::vector<std::string>& addresses, TlsMaterial* out, std::string* error) {
    // Fills error, when given, with what plus the oldest OpenSSL error and returns false, so each
    // failing step ends Generate in one line.
    auto fail = [&](const std::string& what) {
        if (error) {
            *error = OpenSslError(what);
        }
        return false;
    };
    std::string alt_names = "DNS:localhost";
    for (const auto& address : addresses) {
        if (!IsNumericAddress(address)) {
            return fail("not a numeric address: " + address);
        }
        alt_names += ",IP:" + address;
    }

    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) {
        return fail("cannot make EC keys");
    }
    // The CA certificate is signed with its own key and marked critical CA:TRUE with certificate-
    // and CRL-signing usage, so its PEM can serve clients as the trust root for the server
    // certificate.
    CertPtr ca = MakeCertificate(ca_key.get(), "vantor publisher test CA", nullptr, ca_key.get(),
                                 {{NID_basic_constraints, "critical,CA:TRUE"},
                                  {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                  {NID_subject_key_identifier, "hash"}});
    if (!ca) {
        return fail("cannot make the CA certificate");
    }
    // With no addresses the common name falls back to localhost; otherwise the first address is
    // used.
    const std::string common_name = addresses.empty() ? "localhost" : addresses.front();
    // Because it is issued by ca and signed with ca_key, the authority key identifier is taken
    // from the CA certificate.
    CertPtr server = MakeCertificate(server_key.get(), common_name, ca.get(), ca_key.get(),
                                     {{NID_basic_constraints, "critical,CA:FALSE"},
                                      {NID_key_usage, "critical,digitalSignature"},
                                      {NID_ext_key_usage, "serverAuth"},
                                      {NID_subject_alt_name, alt_names},
                                      {NID_subject_key_identifier, "hash"},
                                      {NID_authority_key_identifier, "keyid:always"}});
    if (!server) {
        return fail("cannot make the server certificate");
    }
    // Filled in as a local so that *out changes only when all three PEM strings are non-empty.
    TlsMaterial made;
    made.ca_cert_pem = ToPem(ca.get());
    made.server_cert_pem = ToPem(server.get());
    made.server_key_pem = ToPem(server_key.get());
    if (made.ca_cert_pem.empty() || made.server_cert_pem.empty() || made.server_key_pem.empty()) {
        return fail("cannot write PEM text");
    }
    *out = std::move(made);
    return true;
}

}  // namespace publisher
