// Secrets in what the program writes down: the call journal and the logs.
//  - mask_secret shows at most the last four characters of a secret;
//  - the gateway key in use is remembered, and its text is replaced by its
//    masked form wherever it appears in a journal entry or a log line (a
//    gateway error may echo it back);
//  - signed addresses keep their path, but the values of query parameters
//    that carry a signature, token, key or credential are masked.
// Everything here is safe to call from any thread.
#pragma once

#include <QString>

#include <string>

namespace cq {

// "***" for a secret under 16 characters (code points), else "***" and its
// last four characters.
QString mask_secret(const QString& secret);

// Remembers a key whose text must never be written in clear. Texts under 8
// characters are not keys anyone issues and would mangle ordinary words;
// they are ignored. A few recent keys are kept.
void remember_secret(const QString& secret);
// Forgets every remembered key (tests).
void forget_secrets();

// True for a name that announces a secret in a query string: one holding
// "sig" as a whole name or "signature", "token", "key", "secret",
// "credential", "password" or "auth", in any letter case.
bool is_secret_query_name(const QString& name);

// The text with every remembered key masked and the secret query values of
// every http(s) address in it masked.
std::string redact_text(const std::string& utf8);
QString redact_text(const QString& text);

}  // namespace cq
