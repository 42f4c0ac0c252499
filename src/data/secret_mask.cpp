/*
 * Masks secrets in text before it is written down. redact_text works on UTF-8 in two passes: it
 * first rewrites the query values of web addresses, then replaces each remembered secret that
 * still appears. The remembered list is shared by all threads under one mutex and holds every
 * secret beside its masked form, worked out once when it is remembered.
 */
#include "data/secret_mask.h"

#include "data/json_values.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace cq {
namespace {

constexpr int MIN_REMEMBERED = 8;
constexpr size_t MAX_REMEMBERED = 8;

struct Remembered {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> secrets;  // (text, masked), newest last
};

Remembered& remembered()
{
    // Never deleted, so no destructor can take the mutex away from a thread that is still logging
    // during exit.
    static auto* r = new Remembered();  // logged to by threads up to process end
    return *r;
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contained `from` could
    // not loop for ever. `from` must not be empty; remember_secret's minimum length sees to that.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Where the next "http://" or "https://" (any letter case) starts, from `from` on.
size_t find_address(const std::string& text, size_t from)
{
    for (size_t at = text.find("://", from); at != std::string::npos; at = text.find("://", at + 3)) {
        for (const size_t length : {size_t(5), size_t(4)}) {  // "https", "http"
            if (at < length)
                continue;
            std::string scheme = text.substr(at - length, length);
            std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (scheme == (length == 5 ? "https" : "http"))
                return at - length;
        }
    }
    return std::string::npos;
}

// Where an address in running text ends: blanks, quotes and brackets end it.
bool ends_address(char c)
{
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
           c == '`';
}

// The query string with its secret values masked.
std::string masked_query(const std::string& query)
{
    std::string out;
    size_t at = 0;
    // `<=` lets an empty last piece through, and at = size + 1 then ends the loop. "a=1&token=xyz"
    // becomes "a=1&token=***"; a pair without "=" or with an empty value is copied as it is.
    while (at <= query.size()) {
        size_t amp = query.find('&', at);
        if (amp == std::string::npos)
            amp = query.size();
        const std::string pair = query.substr(at, amp - at);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && is_secret_query_name(QString::fromUtf8(pair.data(), static_cast<int>(eq))) &&
            eq + 1 < pair.size()) {
            out += pair.substr(0, eq + 1);
            out += mask_secret(QString::fromUtf8(pair.data() + eq + 1, static_cast<int>(pair.size() - eq - 1)))
                       .toStdString();
        } else {
            out += pair;
        }
        if (amp < query.size())
            out += '&';
        at = amp + 1;
    }
    return out;
}

std::string mask_addresses(const std::string& text)
{
    std::string out;
    // Everything before this offset is already in `out`. It moves only when a query is rewritten,
    // so 0 at the end means the text can be returned unchanged.
    size_t copied = 0;
    for (size_t at = find_address(text, 0); at != std::string::npos; at = find_address(text, at)) {
        size_t end = at;
        while (end < text.size() && !ends_address(text[end]))
            ++end;
        // Punctuation that closes a sentence or a list is not the address's.
        while (end > at && std::strchr(".,;:!?)]}", text[end - 1]) != nullptr)
            --end;
        const size_t question = text.find('?', at);
        if (question < end) {
            const size_t query_end = std::min(text.find('#', question), end);
            out.append(text, copied, question + 1 - copied);
            out += masked_query(text.substr(question + 1, query_end - question - 1));
            copied = query_end;
        }
        at = end;
    }
    if (copied == 0)
        return text;
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

QString mask_secret(const QString& secret)
{
    // From 16 characters on, showing four still hides at least twelve.
    if (cp_len(secret) < 16)
        return QStringLiteral("***");
    return QStringLiteral("***") + cp_slice(secret, -4);
}

void remember_secret(const QString& secret)
{
    if (cp_len(secret) < MIN_REMEMBERED)
        return;
    const std::string text = secret.toStdString();
    Remembered& r = remembered();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = std::find_if(r.secrets.begin(), r.secrets.end(), [&](const auto& s) { return s.first == text; });
    if (it != r.secrets.end()) {
        // Already the newest, so the order would not change. An older match is removed and added
        // again at the end, which keeps a key in use from being dropped as the oldest.
        if (it + 1 == r.secrets.end())
            return;
        r.secrets.erase(it);
    }
    r.secrets.emplace_back(text, mask_secret(secret).toStdString());
    // Each call adds at most one entry, so removing one is enough to restore the limit.
    if (r.secrets.size() > MAX_REMEMBERED)
        r.secrets.erase(r.secrets.begin());
}

void forget_secrets()
{
    Remembered& r = remembered();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.secrets.clear();
}

bool is_secret_query_name(const QString& name)
{
    const QString lower = name.trimmed().toLower();
    // Compared as whole names, because "design" contains both. The longer words below match
    // anywhere, so "api_key" counts, and so does "keyword".
    if (lower == QLatin1String("sig") || lower == QLatin1String("sign"))
        return true;
    for (const char* part : {"signature", "token", "key", "secret", "credential", "password", "auth"})
        if (lower.contains(QLatin1String(part)))
            return true;
    return false;
}

std::string redact_text(const std::string& utf8)
{
    std::string out = mask_addresses(utf8);
    Remembered& r = remembered();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Longer keys first, so a key that contains another is masked whole.
    std::vector<const std::pair<std::string, std::string>*> order;
    // These pointers lead into the shared list, so the lock must be held until the last
    // replacement.
    for (const auto& s : r.secrets)
        order.push_back(&s);
    // With "abcdefgh" and "abcdefgh12345678" remembered, taking the shorter first would leave
    // "***12345678"; longest first gives "***5678".
    std::sort(order.begin(), order.end(),
              [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* s : order)
        replace_all(out, s->first, s->second);
    return out;
}

QString redact_text(const QString& text)
{
    return QString::fromStdString(redact_text(text.toStdString()));
}

}  // namespace cq
