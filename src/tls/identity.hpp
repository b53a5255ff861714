#pragma once
// The dashboard's TLS identity: a certificate chain and its private key as PEM text,
// read from files the household names or made by the dashboard itself and kept in
// the data folder, and the SHA-256 fingerprint by which a household recognises it.

#include <chrono>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tls {

struct Identity {
  std::string CertPem;      // the chain, the dashboard's own certificate first
  std::string KeyPem;       // its private key, unencrypted
  std::string Fingerprint;  // SHA-256 of the first certificate: "AB:CD:...", 95 characters
  std::chrono::system_clock::time_point NotAfter;  // when the first certificate expires
  bool SelfMade = false;                           // made by the dashboard (MakeOwn)
};

// Reads a chain and a key from PEM files. Fails, naming the file and the reason,
// when a file is missing or unreadable, holds no certificate or no key (a key under a
// passphrase counts as none), or the key is not the first certificate's.
common::Result<Identity> LoadFiles(const std::string& certPath, const std::string& keyPath);

// The same from PEM text; `certName` and `keyName` name the sources in errors.
common::Result<Identity> FromPem(const std::string& certPem, const std::string& keyPem,
                                 const std::string& certName = "certificate",
                                 const std::string& keyName = "key");

// A new self-signed certificate (P-256 key) for `names`, host names and IP literals
// alike, the first also being its subject's common name, valid from an hour before
// `now` for `days` days.
common::Result<Identity> Make(const std::vector<std::string>& names,
                              std::chrono::system_clock::time_point now, int days);

// How long a made certificate lasts, and how long before its end it is made anew.
inline constexpr int kOwnDays = 825;
inline constexpr auto kRenewBefore = std::chrono::hours(24 * 30);

// The dashboard's own identity in `dir` (tls-cert.pem, and tls-key.pem readable by
// its owner alone). Kept while it is readable and more than kRenewBefore remain
// before it expires; otherwise (first start, damaged files, expiry near) made anew for
// `names` and saved. `made` tells which happened.
common::Result<Identity> OwnIdentity(const std::string& dir, const std::vector<std::string>& names,
                                     std::chrono::system_clock::time_point now, bool& made);

}  // namespace tls
