// Reading the files inside a ZIP archive, the container of .xlsx workbooks.
// Entries stored plainly or compressed with deflate are read and checked
// against their checksum; encrypted entries and ZIP64 archives are refused.
// A small archive can claim gigabytes once inflated, so what one archive
// gives is bounded: MAX_INFLATED_BYTES for all entries read together, and
// an entry above 1 MB that claims more than MAX_COMPRESSION_RATIO times its
// compressed size is refused before anything is inflated.
// The archive is opened through QFile (any file name on every platform) and
// decompressed with zlib. It deliberately uses no minizip-based library: the
// spreadsheet writer brings libminizip into the process, and a second copy
// of minizip's functions (as QuaZip exports them) would clash with it.
#pragma once

#include "data/errors.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cq {

class ZipError : public Error {
public:
    using Error::Error;
};

class ZipArchive {
public:
    static constexpr qint64 MAX_INFLATED_BYTES = 100LL * 1024 * 1024;
    static constexpr qint64 MAX_COMPRESSION_RATIO = 200;
    // Opens the archive and reads its directory. Throws ZipError.
    explicit ZipArchive(const QString& path);

    // The entry names in directory order.
    QStringList names() const;
    // The content of the entry named `name` (letter case compared as asked),
    // or nothing when there is none. Throws ZipError when the entry cannot be
    // read, fails its checksum or goes past the bounds above.
    std::optional<QByteArray> read(const QString& name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;

private:
    struct Entry {
        QString name;
        quint16 flags = 0;
        quint16 method = 0;
        quint32 crc = 0;
        quint32 compressed_size = 0;
        quint32 size = 0;
        quint32 local_offset = 0;
    };
    QByteArray read_at(qint64 offset, qint64 length) const;
    QByteArray content(const Entry& entry) const;

    mutable QFile file_;
    std::vector<Entry> entries_;
    mutable qint64 inflated_ = 0;  // bytes given out so far
};

}  // namespace cq
