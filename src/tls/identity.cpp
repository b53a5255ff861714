/*
 * Turns PEM text into a checked identity, or makes a self-signed one with OpenSSL. LoadFiles reads
 * two files and hands their text to FromPem, which parses it, matches key to certificate and fills
 * the fields. OwnIdentity tries LoadFiles first and falls back to Make and two writes when that
 * fails or the expiry is near. OpenSSL's error queue is shared state: FromPem and Make empty it
 * before they start, so that sslReason reports a reason of their own.
 */
#include "tls/identity.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/text.hpp"
#include "config/config.hpp"

namespace tls {
namespace {

// The free function is a template argument, so the deleter holds no state and each handle is built
// from a raw pointer alone. unique_ptr skips the deleter for null, so a failed OpenSSL call simply
// leaves an empty handle to test.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

// The reason of OpenSSL's latest error, in lower case, and the queue emptied.
std::string sslReason(std::string_view fallback) {
  const unsigned long e = ERR_peek_last_error();
  // The reason is looked up by code in OpenSSL's own string tables, not in the queue, so the
  // pointer outlives the clearing below. An unknown code gives null and so the fallback.
  const char* reason = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return reason ? common::LowerFirst(reason) : std::string(fallback);
}

common::Result<std::string> readFile(const std::string& what, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Error::FromErrno("cannot read " + what + " " + path, errno);
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read error counts here. An empty file passes as an empty string and fails later in
  // FromPem, which finds no PEM block in it.
  if (in.bad()) return common::Error::FromErrno("cannot read " + what + " " + path, errno);
  return text.str();
}

// The BIO reads the string's own bytes without copying them, so the text must outlive it.
Bio memory(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Never asks for a passphrase (OpenSSL would prompt on the terminal): an encrypted
// key is no key.
int noPassphrase(char*, int, int, void*) { return -1; }

std::string toPem(X509* cert) {
  Bio out(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(out.get(), cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  // The data still belongs to the BIO, so it is copied before `out` frees it on return.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string toPem(EVP_PKEY* key) {
  Bio out(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase: the key is written in the clear, the one form FromPem accepts.
  PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// SHA-256 gives 32 bytes, so 64 hex digits and 31 colons: 95 characters. A byte 0xAB is split into
// 10 and 11 and printed as "AB".
std::string fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    if (i > 0) out += ':';
    out += common::HexUpper[md[i] >> 4];
    out += common::HexUpper[md[i] & 15];
  }
  return out;
}

std::chrono::system_clock::time_point notAfter(X509* cert) {
  std::tm tm{};
  // Certificate times are UTC, hence timegm and not mktime. An unreadable date gives the epoch,
  // which OwnIdentity takes for long expired.
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return {};
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate, as it signs itself. The "hash" value is computed
  // from the subject's public key, so the key must be set before this is called for it.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  // The certificate takes a copy, at the end of its list (-1), so the extension is freed here
  // either way.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// The subject alternative names: IP literals as addresses, the rest as DNS names.
bool addNames(X509* cert, const std::vector<std::string>& names) {
  Names list(sk_GENERAL_NAME_new_null());
  for (const auto& name : names) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
    GENERAL_NAME* g = GENERAL_NAME_new();
    if (ip) {
      // Ownership moves along: the value to `g`, and `g` to the list, whose handle frees them
      // together.
      GENERAL_NAME_set0_value(g, GEN_IPADD, ip);
    } else {
      ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
      ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()));
      GENERAL_NAME_set0_value(g, GEN_DNS, dns);
    }
    sk_GENERAL_NAME_push(list.get(), g);
  }
  return X509_add1_ext_i2d(cert, NID_subject_alt_name, list.get(), 0, 0) == 1;
}

}  // namespace

common::Result<Identity> FromPem(const std::string& certPem, const std::string& keyPem,
                                 const std::string& certName, const std::string& keyName) {
  ERR_clear_error();
  Bio certIn = memory(certPem);
  // Reads the first certificate of the chain only; the others stay in CertPem as they came.
  Cert cert(PEM_read_bio_X509(certIn.get(), nullptr, noPassphrase, nullptr));
  if (!cert) return common::Error(certName + " holds no PEM certificate (" + sslReason("unreadable") + ")");
  Bio keyIn = memory(keyPem);
  Key key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, noPassphrase, nullptr));
  if (!key)
    return common::Error(keyName + " holds no unencrypted PEM private key (" + sslReason("unreadable") + ")");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    // The message below names the mismatch itself, so OpenSSL's entry is dropped rather than left
    // for a later call to report.
    ERR_clear_error();
    return common::Error(keyName + " is not the key of " + certName);
  }
  Identity id;
  id.CertPem = certPem;
  id.KeyPem = keyPem;
  id.Fingerprint = fingerprint(cert.get());
  id.NotAfter = notAfter(cert.get());
  return id;
}

common::Result<Identity> LoadFiles(const std::string& certPath, const std::string& keyPath) {
  auto certPem = readFile("certificate", certPath);
  if (!certPem) return certPem.error();
  auto keyPem = readFile("key", keyPath);
  if (!keyPem) return keyPem.error();
  return FromPem(*certPem, *keyPem, "certificate " + certPath, "key " + keyPath);
}

common::Result<Identity> Make(const std::vector<std::string>& names,
                              std::chrono::system_clock::time_point now, int days) {
  // The first name becomes the common name below, and front() needs one to be there.
  if (names.empty()) return common::Error("a certificate needs a name");
  ERR_clear_error();
  Key key(EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  if (!key || !cert) return common::Error("cannot make a key: " + sslReason("out of memory"));
  std::time_t start = std::chrono::system_clock::to_time_t(now - std::chrono::hours(1));
  // A random serial: a browser that kept an older certificate of the same issuer
  // and serial would refuse this one.
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
  // With these arguments the top one of the 127 bits is set, so the serial is never zero and stays
  // positive in 16 bytes. The end date adds 3600 seconds to `start`, which undoes the hour taken
  // off: it falls exactly `days` days after `now`.
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 && BN_rand(serial.get(), 127, 0, 0) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr &&
            X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &start) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 3600, &start) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1;
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // X.509 limits a common name to 64 characters and OpenSSL refuses a longer one. The full name
  // still goes into the alternative names.
  const std::string cn = names.front().substr(0, 64);
  ok = ok &&
       X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>("Brasolo dashboard"), -1, -1,
                                  0) == 1 &&
       X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1 &&
       X509_set_issuer_name(cert.get(), subject) == 1;
  // Signing comes last because the signature covers everything set before it.
  ok = ok && addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
       addExtension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
       addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
       addExtension(cert.get(), NID_subject_key_identifier, "hash") && addNames(cert.get(), names) &&
       X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return common::Error("cannot make a certificate: " + sslReason("failed"));
  Identity id;
  id.CertPem = toPem(cert.get());
  id.KeyPem = toPem(key.get());
  id.Fingerprint = fingerprint(cert.get());
  id.NotAfter = notAfter(cert.get());
  id.SelfMade = true;
  return id;
}

common::Result<Identity> OwnIdentity(const std::string& dir, const std::vector<std::string>& names,
                                     std::chrono::system_clock::time_point now, bool& made) {
  const std::string certPath = dir + "/tls-cert.pem", keyPath = dir + "/tls-key.pem";
  made = false;
  // Exactly 30 days left still keeps the pair; a second less makes a new one. `names` play no part
  // in this choice.
  if (auto kept = LoadFiles(certPath, keyPath); kept && kept->NotAfter - now >= kRenewBefore) {
    // The PEM files do not record who made them, so the flag is set again after loading.
    kept->SelfMade = true;
    return kept;
  }
  auto fresh = Make(names, now, kOwnDays);
  if (!fresh) return fresh.error();
  // The key first: a certificate without its key is remade at the next start.
  if (auto err = config::WritePrivateFile(keyPath, fresh->KeyPem))
    return common::Error::Wrap("cannot save " + keyPath, err);
  // Should this fail, an old certificate left in place does not match the new key, so the next
  // LoadFiles fails and a new pair is made.
  if (auto err = config::WritePrivateFile(certPath, fresh->CertPem))
    return common::Error::Wrap("cannot save " + certPath, err);
  made = true;
  return fresh;
}

}  // namespace tls
