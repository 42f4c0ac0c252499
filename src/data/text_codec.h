// Strict decoders for the text encodings data files arrive in. Each either
// decodes the whole input or reports the first bad byte, never guessing.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>

namespace cq {

struct DecodeResult {
    std::optional<QString> text;  // set on success
    QString error;                // the decoder's complaint otherwise
};

// What is wrong with a UTF-8 sequence.
enum class Utf8Fault { none, start_byte, end_of_data, continuation };

// The length of the well-formed UTF-8 sequence starting at s[i] (a byte of
// 0x80 or more; surrogates and overlong forms are not well-formed), or 0 with
// the fault. Inline: the JSON writer calls it for every such sequence it
// writes.
inline size_t utf8_sequence_length(const unsigned char* s, size_t i, size_t n, Utf8Fault* fault = nullptr)
{
    const auto fail = [fault](Utf8Fault why) -> size_t {
        if (fault)
            *fault = why;
        return 0;
    };
    const unsigned char c = s[i];
    size_t more;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return fail(Utf8Fault::start_byte);
    }
    if (i + 1 >= n)
        return fail(Utf8Fault::end_of_data);
    if (s[i + 1] < lo || s[i + 1] > hi)
        return fail(Utf8Fault::continuation);
    for (size_t k = 2; k <= more; ++k) {
        if (i + k >= n)
            return fail(Utf8Fault::end_of_data);
        if (s[i + k] < 0x80 || s[i + k] > 0xBF)
            return fail(Utf8Fault::continuation);
    }
    return more + 1;
}

// Position of the first byte that is not part of a well-formed UTF-8
// sequence (surrogates and overlong forms included), or -1.
long long utf8_error_offset(const char* data, size_t size, QString* reason = nullptr);
inline bool is_valid_utf8(const std::string& s)
{
    return utf8_error_offset(s.data(), s.size()) < 0;
}

// Strict UTF-8; a byte-order mark is kept as U+FEFF (the JSON parser rejects it).
DecodeResult decode_utf8_strict(const QByteArray& bytes);
// GBK and GB18030 through the platform codecs, failing on any unmappable byte.
DecodeResult decode_gbk(const QByteArray& bytes);
DecodeResult decode_gb18030(const QByteArray& bytes);
// UTF-16 with byte-order-mark detection (little-endian without one); odd
// lengths and unpaired surrogates fail.
DecodeResult decode_utf16(const QByteArray& bytes);

// A decoded screenplay as the splitters read it: a leading byte-order mark
// dropped, every line break a single "\n".
QString screenplay_lines(QString text);

// A UTF-8 copy of `s` with broken sequences replaced by U+FFFD.
std::string repair_utf8(const std::string& s);

}  // namespace cq
