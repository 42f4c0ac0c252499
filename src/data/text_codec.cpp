/*
 * Turns raw bytes into QString under one encoding at a time, giving back either the whole text or
 * an error message. UTF-8 is scanned by utf8_error_offset before Qt converts it. The GBK pair
 * passes a shape check, then the platform codec, then a look at what the codec reported and
 * produced. UTF-16 is put together by hand and checked for surrogate pairs afterwards. Nothing is
 * kept between calls.
 */
#include "data/text_codec.h"

#include <QTextCodec>

namespace cq {

// Steps over ASCII here, because utf8_sequence_length expects a byte of 0x80 or more, and moves
// past longer sequences by their length. `reason` is written only on failure; empty input gives
// -1.
long long utf8_error_offset(const char* data, size_t size, QString* reason)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < size) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        Utf8Fault fault = Utf8Fault::none;
        const size_t length = utf8_sequence_length(p, i, size, &fault);
        if (length == 0) {
            if (reason) {
                *reason = QString::fromLatin1(fault == Utf8Fault::start_byte    ? "invalid start byte"
                                              : fault == Utf8Fault::end_of_data ? "unexpected end of data"
                                                                                : "invalid continuation byte");
            }
            // The offset is that of the sequence's first byte, not of the byte that broke it: 41
            // E4 B8 gives 1 with "unexpected end of data".
            return static_cast<long long>(i);
        }
        i += length;
    }
    return -1;
}

// `at` must be a real index into `bytes`, so callers come here only with an offset of 0 or more.
static QString byte_error(const char* codec, const QByteArray& bytes, long long at, const QString& why)
{
    return QStringLiteral("'%1' codec can't decode byte 0x%2 in position %3: %4")
        .arg(QLatin1String(codec))
        .arg(static_cast<unsigned char>(bytes.at(static_cast<int>(at))), 2, 16, QLatin1Char('0'))
        .arg(at)
        .arg(why);
}

DecodeResult decode_utf8_strict(const QByteArray& bytes)
{
    QString why;
    const long long at = utf8_error_offset(bytes.constData(), static_cast<size_t>(bytes.size()), &why);
    if (at >= 0)
        return {std::nullopt, byte_error("utf-8", bytes, at, why)};
    return {QString::fromUtf8(bytes), QString()};
}

// Byte structure of GBK / GB18030: the platform converters quietly map bytes
// that these encodings do not define (0x80, 0xFF, a lone lead byte), so the
// shape is checked first. Returns the offset of the first bad byte or -1.
static long long gb_structure_error(const QByteArray& bytes, bool four_byte_forms)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const long long n = bytes.size();
    long long i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // A lead byte needs a second byte, so a lone 0x81 at the end is reported at its own
        // offset. This test also makes the read of p[i + 1] below stay in bounds.
        if (c == 0x80 || c == 0xFF || i + 1 >= n)
            return i;
        const unsigned char c2 = p[i + 1];
        if ((c2 >= 0x40 && c2 <= 0x7E) || (c2 >= 0x80 && c2 <= 0xFE)) {
            i += 2;
            continue;
        }
        // A second byte of 0x30 to 0x39 lies below the two-byte range, so the two forms cannot be
        // confused. 81 30 81 30 advances by four for GB18030 but is bad at offset 0 for GBK.
        if (four_byte_forms && c2 >= 0x30 && c2 <= 0x39 && i + 3 < n && p[i + 2] >= 0x81 && p[i + 2] <= 0xFE &&
            p[i + 3] >= 0x30 && p[i + 3] <= 0x39) {
            i += 4;
            continue;
        }
        return i;
    }
    return -1;
}

// `name` picks the Qt codec and the rules; `py_name` appears only in messages.
static DecodeResult decode_with_codec(const char* name, const char* py_name, const QByteArray& bytes)
{
    const bool gb18030 = qstrcmp(name, "GB18030") == 0;
    const long long bad = gb_structure_error(bytes, gb18030);
    if (bad >= 0)
        return {std::nullopt,
                QStringLiteral("'%1' codec can't decode byte 0x%2 in position %3: illegal multibyte sequence")
                    .arg(QLatin1String(py_name))
                    .arg(static_cast<unsigned char>(bytes.at(static_cast<int>(bad))), 2, 16, QLatin1Char('0'))
                    .arg(bad)};
    QTextCodec* codec = QTextCodec::codecForName(name);
    if (!codec)
        return {std::nullopt, QStringLiteral("unknown encoding: %1").arg(QLatin1String(py_name))};
    // The state object is what makes the codec count invalid and left-over input; both counts are
    // read right after the conversion.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    bool unmapped = state.invalidChars > 0 || state.remainingChars > 0;
    if (!gb18030) {
        // GBK leaves its user-defined areas undefined; converters map them to
        // private-use characters instead of failing.
        for (int i = 0; i < text.size() && !unmapped; ++i)
            unmapped = text.at(i).unicode() >= 0xE000 && text.at(i).unicode() <= 0xF8FF;
    }
    // No position is given here: the codec reports counts, not offsets.
    if (unmapped)
        return {
            std::nullopt,
            QStringLiteral("'%1' codec can't decode bytes: illegal multibyte sequence").arg(QLatin1String(py_name))};
    return {text, QString()};
}

DecodeResult decode_gbk(const QByteArray& bytes)
{
    return decode_with_codec("GBK", "gbk", bytes);
}

DecodeResult decode_gb18030(const QByteArray& bytes)
{
    return decode_with_codec("GB18030", "gb18030", bytes);
}

DecodeResult decode_utf16(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int size = bytes.size();
    int start = 0;
    bool big_endian = false;
    if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        start = 2;
    } else if (size >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        start = 2;
        big_endian = true;
    }
    // Positions count from after the byte-order mark: FF FE 41 fails at position 0. Past this
    // check the rest is even, so p[i + 1] in the loop below stays in bounds. Empty input decodes
    // to empty text.
    if ((size - start) % 2 != 0)
        return {std::nullopt, QStringLiteral("'utf-16-%1' codec can't decode byte 0x%2 in position %3: truncated data")
                                  .arg(big_endian ? QStringLiteral("be") : QStringLiteral("le"))
                                  .arg(p[size - 1], 2, 16, QLatin1Char('0'))
                                  .arg(size - 1 - start)};
    QString out;
    out.reserve((size - start) / 2);
    for (int i = start; i < size; i += 2) {
        const ushort u =
            big_endian ? static_cast<ushort>((p[i] << 8) | p[i + 1]) : static_cast<ushort>(p[i] | (p[i + 1] << 8));
        out.append(QChar(u));
    }
    for (int i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        // A proper pair is consumed as two units. A high half at the very end, or a low half on
        // its own, falls through to the error, where unit 3 is reported as bytes 6-7.
        if (c.isHighSurrogate() && i + 1 < out.size() && QChar(out[i + 1]).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return {std::nullopt,
                    QStringLiteral("'utf-16-%1' codec can't decode bytes in position %2-%3: illegal encoding")
                        .arg(big_endian ? QStringLiteral("be") : QStringLiteral("le"))
                        .arg(i * 2)
                        .arg(i * 2 + 1)};
    }
    return {out, QString()};
}

std::string repair_utf8(const std::string& s)
{
    // Well-formed input is returned as it is, without the two conversions below.
    if (is_valid_utf8(s))
        return s;
    return QString::fromUtf8(QByteArray::fromStdString(s)).toUtf8().toStdString();
}

QString screenplay_lines(QString text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Pairs go first: were the lone "\r" replaced before them, "a\r\nb" would end up with two line
    // breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace cq
