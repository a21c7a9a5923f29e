#include "launcher_signature.h"

#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <iterator>

namespace launcher_test {
namespace {

// What WinVerifyTrust's usual answers mean for a signed program, in the words an administrator
// would look up; anything else is described by the system's own message, if it has one.
struct KnownAnswer {
    LONG status;
    const wchar_t* name;
    const wchar_t* meaning;
};

constexpr KnownAnswer KnownAnswers[] = {
    {static_cast<LONG>(TRUST_E_NOSIGNATURE), L"TRUST_E_NOSIGNATURE", L"the file carries no signature"},
    {static_cast<LONG>(TRUST_E_BAD_DIGEST), L"TRUST_E_BAD_DIGEST",
     L"the file's digest does not match its signature: it was changed after it was signed"},
    {static_cast<LONG>(CERT_E_UNTRUSTEDROOT), L"CERT_E_UNTRUSTEDROOT",
     L"the certificate chain ends in a root certificate this machine does not trust"},
    {static_cast<LONG>(CERT_E_CHAINING), L"CERT_E_CHAINING",
     L"no chain could be built from the signing certificate to a trusted root"},
    {static_cast<LONG>(CERT_E_EXPIRED), L"CERT_E_EXPIRED",
     L"a certificate of the chain is outside its validity period, and no timestamp vouches for the signing time"},
    {static_cast<LONG>(CERT_E_REVOKED), L"CERT_E_REVOKED", L"a certificate of the chain was revoked by its issuer"},
    {static_cast<LONG>(CERT_E_REVOCATION_FAILURE), L"CERT_E_REVOCATION_FAILURE",
     L"whether a certificate of the chain is revoked could not be found out"},
    {static_cast<LONG>(CERT_E_WRONG_USAGE), L"CERT_E_WRONG_USAGE", L"the signing certificate is not for code signing"},
    {static_cast<LONG>(TRUST_E_EXPLICIT_DISTRUST), L"TRUST_E_EXPLICIT_DISTRUST",
     L"a certificate of the chain is in this machine's or user's Untrusted Certificates store"},
    {static_cast<LONG>(TRUST_E_SUBJECT_NOT_TRUSTED), L"TRUST_E_SUBJECT_NOT_TRUSTED",
     L"this machine's policy does not trust the file for this action"},
    {static_cast<LONG>(CRYPT_E_SECURITY_SETTINGS), L"CRYPT_E_SECURITY_SETTINGS",
     L"a local security setting forbids trusting this publisher or this kind of signature"},
    {static_cast<LONG>(TRUST_E_CERT_SIGNATURE), L"TRUST_E_CERT_SIGNATURE",
     L"the signature of a certificate of the chain does not verify"},
    {static_cast<LONG>(TRUST_E_TIME_STAMP), L"TRUST_E_TIME_STAMP", L"the timestamp does not verify or is malformed"},
    {static_cast<LONG>(TRUST_E_NO_SIGNER_CERT), L"TRUST_E_NO_SIGNER_CERT",
     L"the signer's certificate is missing from the signature or not valid"},
    {static_cast<LONG>(TRUST_E_BASIC_CONSTRAINTS), L"TRUST_E_BASIC_CONSTRAINTS",
     L"a certificate of the chain breaks its basic constraints"},
    {static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN), L"TRUST_E_SUBJECT_FORM_UNKNOWN",
     L"the trust provider does not know this kind of file"},
    {static_cast<LONG>(TRUST_E_PROVIDER_UNKNOWN), L"TRUST_E_PROVIDER_UNKNOWN", L"no trust provider answered"},
    {static_cast<LONG>(TRUST_E_FAIL), L"TRUST_E_FAIL", L"the trust provider failed"},
};

std::wstring Hex(const BYTE* bytes, DWORD size)
{
    std::wstring text;
    for (DWORD i = 0; i < size; ++i) {
        wchar_t pair[3];
        std::swprintf(pair, std::size(pair), L"%02X", bytes[i]);
        text += pair;
    }
    return text;
}

// The system's message for `status` on one line, or empty.
std::wstring SystemMessage(LONG status)
{
    wchar_t* message = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (!message)
        return {};
    std::wstring text(message);
    LocalFree(message);
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n')
            c = L' ';
    }
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text;
}

// The name in the form Windows shows it (PowerShell's Subject, AppLocker's publisher): the
// relative names from the most specific to the least, "CN=..., O=...".
std::wstring NameAsWindowsShowsIt(CERT_NAME_BLOB& name)
{
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    const DWORD size = CertNameToStrW(X509_ASN_ENCODING, &name, type, nullptr, 0);
    if (size <= 1)
        return {};
    std::wstring text(size, L'\0');
    text.resize(CertNameToStrW(X509_ASN_ENCODING, &name, type, text.data(), size) - 1);
    return text;
}

// The signing certificate that WinVerifyTrust found, read from its state before it is closed.
void ReadSigner(HANDLE state, SignatureVerdict& verdict)
{
    CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer = data ? WTHelperGetProvSignerFromChain(data, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (!certificate || !certificate->pCert)
        return;
    const CERT_CONTEXT* context = certificate->pCert;
    verdict.signer = NameAsWindowsShowsIt(context->pCertInfo->Subject);
    BYTE sha1[20];
    DWORD size = sizeof(sha1);
    if (CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, sha1, &size))
        verdict.thumbprint = Hex(sha1, size);
}

}  // namespace

SignatureVerdict VerifySignature(const std::wstring& path)
{
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    SignatureVerdict verdict;
    verdict.status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (verdict.status == 0)
        ReadSigner(data.hWVTStateData, verdict);
    // The state holds the file and the chain until it is closed, whatever the answer.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return verdict;
}

std::wstring DescribeVerdict(const SignatureVerdict& verdict)
{
    if (verdict.status == static_cast<LONG>(TRUST_E_NOSIGNATURE))
        return L"none";
    if (verdict.status == 0) {
        return L"valid, signed by " + (verdict.signer.empty() ? L"(a signer Windows did not name)" : verdict.signer) +
               L" (certificate SHA-1 thumbprint " + (verdict.thumbprint.empty() ? L"unknown" : verdict.thumbprint) +
               L")";
    }
    wchar_t code[16];
    std::swprintf(code, std::size(code), L"0x%08lX", static_cast<unsigned long>(verdict.status));
    for (const KnownAnswer& known : KnownAnswers) {
        if (known.status == verdict.status)
            return L"not valid: " + std::wstring(code) + L" " + known.name + L", " + known.meaning;
    }
    const std::wstring message = SystemMessage(verdict.status);
    return L"not valid: " + std::wstring(code) + L", " + (message.empty() ? L"an answer without a description" : message);
}

}  // namespace launcher_test
