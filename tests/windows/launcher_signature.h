// How Windows judges a file's Authenticode signature: WinVerifyTrust with
// WINTRUST_ACTION_GENERIC_VERIFY_V2, this machine's policy and trust store, no user interface.
// The kit prints the answer before its checks, so that whoever runs them sees what an
// application-control or reputation product on this machine starts from.
#pragma once

#include <windows.h>

#include <string>

namespace launcher_test {

struct SignatureVerdict {
    LONG status = 0;       // WinVerifyTrust's answer: 0 when Windows trusts the signature
    std::wstring signer;   // when valid: the signing certificate's subject, as Windows shows it
    std::wstring thumbprint;  // when valid: its SHA-1 thumbprint, upper-case hex
};

SignatureVerdict VerifySignature(const std::wstring& path);

// One line: "none", "valid, signed by SUBJECT (certificate SHA-1 thumbprint HEX)" or
// "not valid: 0xHRESULT NAME, meaning".
std::wstring DescribeVerdict(const SignatureVerdict& verdict);

}  // namespace launcher_test
