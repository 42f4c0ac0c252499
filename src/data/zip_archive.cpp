/*
 * Reads a ZIP file from its end: the constructor finds the end record in the tail, follows it to
 * the directory and turns each record there into an Entry. A read looks the name up in that list
 * and passes the entry to content(), which applies the bounds, locates the data through the local
 * header, unpacks it and compares the checksum. Sizes, method and checksum come from the
 * directory; the local header only tells where the data starts. Reading moves the shared file
 * position and adds to inflated_, so calls on one object must not overlap even though they are
 * const.
 */
#include "data/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace cq {
namespace {

constexpr quint32 END_OF_DIRECTORY = 0x06054b50;
constexpr quint32 DIRECTORY_ENTRY = 0x02014b50;
constexpr quint32 LOCAL_HEADER = 0x04034b50;
constexpr int END_RECORD_SIZE = 22;
constexpr int MAX_COMMENT = 0xFFFF;
constexpr int DIRECTORY_ENTRY_SIZE = 46;
constexpr int LOCAL_HEADER_SIZE = 30;
constexpr quint16 ENCRYPTED = 0x0001;
constexpr quint16 STORED = 0;
constexpr quint16 DEFLATED = 8;

// Builds the little-endian value byte by byte, so the host's byte order does not matter: bytes 50
// 4b give 0x4b50. Without the uchar casts a byte of 0x80 or more could be sign-extended. The
// caller makes sure that at + 1 lies inside the array.
quint16 u16(const QByteArray& b, int at)
{
    return static_cast<quint16>(static_cast<uchar>(b[at]) | static_cast<uchar>(b[at + 1]) << 8);
}

quint32 u32(const QByteArray& b, int at)
{
    return static_cast<quint32>(u16(b, at)) | static_cast<quint32>(u16(b, at + 2)) << 16;
}

QByteArray inflate_raw(const QByteArray& compressed, quint32 expected_size, const QString& name)
{
    QByteArray out;
    // The cast to int holds because content() has already refused sizes beyond MAX_INFLATED_BYTES.
    out.resize(static_cast<int>(expected_size));
    z_stream stream{};
    // Negative window bits select raw deflate: ZIP entries carry no zlib header or trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw ZipError(QStringLiteral("无法解压 %1").arg(name));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // The stated size is the whole room: a stream that wants more is damaged.
    const int status = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    // Both tests are needed: a stream may end properly yet yield fewer bytes than stated, which
    // would leave the rest of the buffer without real content.
    if (status != Z_STREAM_END || produced != expected_size)
        throw ZipError(QStringLiteral("%1 的压缩数据已损坏").arg(name));
    return out;
}

}  // namespace

ZipArchive::ZipArchive(const QString& path) : file_(path)
{
    if (!file_.open(QIODevice::ReadOnly))
        throw ZipError(QStringLiteral("无法读取文件: %1").arg(file_.errorString()));
    const qint64 size = file_.size();
    if (size < END_RECORD_SIZE)
        throw ZipError(QStringLiteral("不是 ZIP 压缩包"));

    // The end record sits at the end, after an optional comment.
    const qint64 tail_length = std::min<qint64>(size, END_RECORD_SIZE + MAX_COMMENT);
    const QByteArray tail = read_at(size - tail_length, tail_length);
    int end = -1;
    // Searching backwards takes the signature nearest the end. Starting a full record's length
    // before the end keeps the field reads below inside the tail; a 22-byte file has just position
    // 0 to try.
    for (int at = tail.size() - END_RECORD_SIZE; at >= 0; --at) {
        if (u32(tail, at) == END_OF_DIRECTORY) {
            end = at;
            break;
        }
    }
    if (end < 0)
        throw ZipError(QStringLiteral("不是 ZIP 压缩包"));
    const quint16 count = u16(tail, end + 10);
    const quint32 directory_size = u32(tail, end + 12);
    const quint32 directory_offset = u32(tail, end + 16);
    // In ZIP64 archives these all-ones values mean that the real number is kept in a separate
    // record.
    if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF)
        throw ZipError(QStringLiteral("不支持 ZIP64 格式的压缩包"));
    // The sum is made in 64 bits, because two 32-bit values could wrap around and pass the test.
    if (static_cast<qint64>(directory_offset) + directory_size > size)
        throw ZipError(QStringLiteral("压缩包目录已损坏"));

    const QByteArray directory = read_at(directory_offset, directory_size);
    int at = 0;
    for (int i = 0; i < count; ++i) {
        // The length test has to come first, as u32() does no bounds check of its own.
        if (at + DIRECTORY_ENTRY_SIZE > directory.size() || u32(directory, at) != DIRECTORY_ENTRY)
            throw ZipError(QStringLiteral("压缩包目录已损坏"));
        Entry entry;
        entry.flags = u16(directory, at + 8);
        entry.method = u16(directory, at + 10);
        entry.crc = u32(directory, at + 16);
        entry.compressed_size = u32(directory, at + 20);
        entry.size = u32(directory, at + 24);
        const int name_length = u16(directory, at + 28);
        const int extra_length = u16(directory, at + 30);
        const int comment_length = u16(directory, at + 32);
        entry.local_offset = u32(directory, at + 42);
        // Records vary in length: a 10-byte name with no extra field or comment puts the next
        // record 46 + 10 = 56 bytes further on. The end is checked before the name is cut out,
        // because mid() would silently return a shorter one.
        const int next = at + DIRECTORY_ENTRY_SIZE + name_length + extra_length + comment_length;
        if (next > directory.size())
            throw ZipError(QStringLiteral("压缩包目录已损坏"));
        entry.name = QString::fromUtf8(directory.mid(at + DIRECTORY_ENTRY_SIZE, name_length));
        entries_.push_back(std::move(entry));
        at = next;
    }
}

QStringList ZipArchive::names() const
{
    QStringList out;
    for (const Entry& entry : entries_)
        out << entry.name;
    return out;
}

std::optional<QByteArray> ZipArchive::read(const QString& name, Qt::CaseSensitivity cs) const
{
    // The first match in directory order wins when names repeat or differ only in letter case.
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& entry) { return entry.name.compare(name, cs) == 0; });
    if (it == entries_.end())
        return std::nullopt;
    return content(*it);
}

QByteArray ZipArchive::read_at(qint64 offset, qint64 length) const
{
    // A length the file cannot hold is refused before a buffer is made for it.
    if (length < 0 || length > std::numeric_limits<int>::max() || offset < 0 || offset + length > file_.size() ||
        !file_.seek(offset))
        throw ZipError(QStringLiteral("压缩包已损坏"));
    const QByteArray bytes = file_.read(length);
    if (bytes.size() != length)
        throw ZipError(QStringLiteral("压缩包不完整"));
    return bytes;
}

QByteArray ZipArchive::content(const Entry& entry) const
{
    if (entry.flags & ENCRYPTED)
        throw ZipError(QStringLiteral("%1 已加密，无法读取").arg(entry.name));
    constexpr qint64 MB = 1024 * 1024;
    // Example: an entry of 2 MB (2097152 bytes) needs at least 10486 compressed bytes, since 200
    // times 10485 is only 2097000.
    if (entry.size > 1 * MB &&
        static_cast<qint64>(entry.size) > MAX_COMPRESSION_RATIO * std::max<qint64>(entry.compressed_size, 1))
        throw ZipError(QStringLiteral("%1 的压缩比超过 %2 倍的上限，不像正常的表格文件")
                           .arg(entry.name)
                           .arg(MAX_COMPRESSION_RATIO));
    if (inflated_ + entry.size > MAX_INFLATED_BYTES)
        throw ZipError(QStringLiteral("解压后的内容超过 %1 MB 的上限").arg(MAX_INFLATED_BYTES / MB));
    // Counted before the data is read, so an entry that fails later still uses up its share, and
    // reading one twice counts twice: a second read of a 60 MB entry would reach 120 MB and is
    // refused.
    inflated_ += entry.size;
    const QByteArray header = read_at(entry.local_offset, LOCAL_HEADER_SIZE);
    if (u32(header, 0) != LOCAL_HEADER)
        throw ZipError(QStringLiteral("%1 的文件头已损坏").arg(entry.name));
    // The name and extra lengths are taken from the local header, since its extra field may differ
    // in length from the directory's copy.
    const qint64 data_offset =
        static_cast<qint64>(entry.local_offset) + LOCAL_HEADER_SIZE + u16(header, 26) + u16(header, 28);
    const QByteArray raw = read_at(data_offset, entry.compressed_size);
    QByteArray data;
    if (entry.method == STORED) {
        if (entry.compressed_size != entry.size)
            throw ZipError(QStringLiteral("%1 的大小不符").arg(entry.name));
        data = raw;
    } else if (entry.method == DEFLATED) {
        data = inflate_raw(raw, entry.size, entry.name);
    } else {
        throw ZipError(QStringLiteral("%1 使用了不支持的压缩方式 %2").arg(entry.name).arg(entry.method));
    }
    // The inner call with Z_NULL yields the starting value for the checksum.
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()));
    if (crc != entry.crc)
        throw ZipError(QStringLiteral("%1 校验失败，文件已损坏").arg(entry.name));
    return data;
}

}  // namespace cq
