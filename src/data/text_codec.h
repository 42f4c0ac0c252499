// Strict decoders for the text encodings data files arrive in. Each either
// decodes the whole input or reports the first bad byte, never guessing.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace cq {

struct DecodeResult {
    std::optional<QString> text;  // set on success
    QString error;                // the decoder's complaint otherwise
};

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
