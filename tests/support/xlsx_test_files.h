// Spreadsheet files for tests: workbooks written with the project's
// spreadsheet writer (libxlsxwriter) and hand-made archives whose parts a
// test spells out itself (for layouts no writer produces on request).
// The test executables that include this link libxlsxwriter and zlib.
#pragma once

#include <QByteArray>
#include <QString>

#include <QFile>

#include <xlsxwriter.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace cq::test {

// Writes one sheet's cells.
using SheetFill = std::function<void(lxw_workbook*, lxw_worksheet*)>;

struct SheetSpec {
    QString name;
    SheetFill fill;
};

// A workbook with the sheets in order. In constant-memory mode the writer
// stores every text inline in its cell instead of in the shared strings.
inline void write_workbook(const QString& path, const std::vector<SheetSpec>& sheets, bool constant_memory = false)
{
    lxw_workbook_options options = {};
    options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
    const QByteArray file = path.toUtf8();
    lxw_workbook* workbook = workbook_new_opt(file.constData(), &options);
    if (!workbook)
        throw std::runtime_error("cannot create the workbook");
    for (const SheetSpec& sheet : sheets) {
        lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheet.name.toUtf8().constData());
        if (sheet.fill)
            sheet.fill(workbook, worksheet);
    }
    if (workbook_close(workbook) != LXW_NO_ERROR)
        throw std::runtime_error("cannot write the workbook");
}

// Writes a text into a cell; an empty text leaves the cell out.
inline void write_text(lxw_worksheet* sheet, int row, int column, const QString& text, lxw_format* format = nullptr)
{
    if (!text.isEmpty())
        worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                               text.toUtf8().constData(), format);
}

// A workbook of one sheet of texts, row by row from A1.
inline void write_text_workbook(const QString& path, const std::vector<std::vector<QString>>& rows)
{
    write_workbook(path, {{QStringLiteral("Sheet1"), [&rows](lxw_workbook*, lxw_worksheet* sheet) {
                               for (size_t r = 0; r < rows.size(); ++r)
                                   for (size_t c = 0; c < rows[r].size(); ++c)
                                       write_text(sheet, static_cast<int>(r), static_cast<int>(c), rows[r][c]);
                           }}});
}

// One part of a hand-made archive: `bytes` stored as they are, or deflated;
// or, with `fill_size` above 0, that many copies of `fill`, deflated as they
// are made (the content is never held whole). `claimed_size`, when not
// negative, is the inflated size the archive states instead of the true one.
struct ArchivePart {
    QString name;
    QByteArray bytes;
    bool deflate = false;
    quint32 fill_size = 0;
    char fill = ' ';
    qint64 claimed_size = -1;
};

// (compressed bytes, crc, inflated size) of a part.
inline std::tuple<QByteArray, quint32, quint32> encode_part(const ArchivePart& part)
{
    if (!part.deflate && part.fill_size == 0) {
        const auto crc = static_cast<quint32>(
            crc32(0L, reinterpret_cast<const Bytef*>(part.bytes.constData()), static_cast<uInt>(part.bytes.size())));
        return {part.bytes, crc, static_cast<quint32>(part.bytes.size())};
    }
    z_stream z{};
    // Runs of one byte compress a thousandfold and fast with run-length matching.
    const int strategy = part.fill_size > 0 ? Z_RLE : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    QByteArray out;
    uLong crc = crc32(0L, Z_NULL, 0);
    char buffer[64 * 1024];
    const auto pump = [&](const QByteArray& data, int flush) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        z.avail_in = static_cast<uInt>(data.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, static_cast<int>(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    };
    quint32 size = 0;
    if (part.fill_size > 0) {
        const QByteArray chunk(1024 * 1024, part.fill);
        for (quint32 left = part.fill_size; left > 0;) {
            const quint32 n = std::min<quint32>(left, static_cast<quint32>(chunk.size()));
            pump(chunk.left(static_cast<int>(n)), Z_NO_FLUSH);
            left -= n;
        }
        pump(QByteArray(), Z_FINISH);
        size = part.fill_size;
    } else {
        pump(part.bytes, Z_FINISH);
        size = static_cast<quint32>(part.bytes.size());
    }
    deflateEnd(&z);
    return {out, static_cast<quint32>(crc), size};
}

// An archive holding exactly these parts, in order.
inline void write_archive_parts(const QString& path, const std::vector<ArchivePart>& parts)
{
    const auto le = [](QByteArray& out, quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    QByteArray body;
    QByteArray directory;
    for (const ArchivePart& part : parts) {
        const QByteArray file_name = part.name.toUtf8();
        const auto [data, crc, size] = encode_part(part);
        const bool deflated = part.deflate || part.fill_size > 0;
        const quint32 offset = static_cast<quint32>(body.size());
        QByteArray common;  // version, flags (UTF-8 names), method, time, date, crc, sizes, name length
        le(common, 20, 2);
        le(common, 0x0800, 2);
        le(common, deflated ? 8 : 0, 2);
        le(common, 0, 4);
        le(common, crc, 4);
        le(common, static_cast<quint32>(data.size()), 4);
        le(common, part.claimed_size >= 0 ? static_cast<quint32>(part.claimed_size) : size, 4);
        le(common, static_cast<quint32>(file_name.size()), 2);
        le(common, 0, 2);  // extra length
        le(body, 0x04034b50, 4);
        body += common + file_name + data;
        le(directory, 0x02014b50, 4);
        le(directory, 20, 2);  // made by
        directory += common;
        le(directory, 0, 2);  // comment length
        le(directory, 0, 2);  // disk
        le(directory, 0, 2);  // internal attributes
        le(directory, 0, 4);  // external attributes
        le(directory, offset, 4);
        directory += file_name;
    }
    QByteArray end;
    le(end, 0x06054b50, 4);
    le(end, 0, 4);
    le(end, static_cast<quint32>(parts.size()), 2);
    le(end, static_cast<quint32>(parts.size()), 2);
    le(end, static_cast<quint32>(directory.size()), 4);
    le(end, static_cast<quint32>(body.size()), 4);
    le(end, 0, 2);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body + directory + end) < 0)
        throw std::runtime_error("cannot write the archive");
}

// An archive holding exactly these parts (name, content), stored without
// compression.
inline void write_archive(const QString& path, const std::vector<std::pair<QString, QByteArray>>& parts)
{
    std::vector<ArchivePart> stored;
    for (const auto& [name, bytes] : parts)
        stored.push_back({name, bytes});
    write_archive_parts(path, stored);
}

// A workbook whose only sheet is `sheet` (its name is set here), with the
// relationships and workbook part of the usual layout.
inline void write_single_sheet_archive(const QString& path, ArchivePart sheet)
{
    const QByteArray head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    sheet.name = QStringLiteral("xl/worksheets/sheet1.xml");
    write_archive_parts(
        path,
        {{QStringLiteral("_rels/.rels"),
          head +
              R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
         {QStringLiteral("xl/workbook.xml"),
          head +
              R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
         {QStringLiteral("xl/_rels/workbook.xml.rels"),
          head +
              R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
         sheet});
}

// The text of a worksheet part holding these rows (<row> elements).
inline QByteArray worksheet_xml(const QByteArray& rows)
{
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           rows + "</sheetData></worksheet>";
}

}  // namespace cq::test
