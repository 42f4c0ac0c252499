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

#include <functional>
#include <stdexcept>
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

// An archive holding exactly these parts (name, content), stored without
// compression.
inline void write_archive(const QString& path, const std::vector<std::pair<QString, QByteArray>>& parts)
{
    const auto le = [](QByteArray& out, quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    QByteArray body;
    QByteArray directory;
    for (const auto& [name, bytes] : parts) {
        const QByteArray file_name = name.toUtf8();
        const quint32 crc = static_cast<quint32>(
            crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
        const quint32 offset = static_cast<quint32>(body.size());
        QByteArray common;  // version, flags (UTF-8 names), method, time, date, crc, sizes, name length
        le(common, 20, 2);
        le(common, 0x0800, 2);
        le(common, 0, 2);
        le(common, 0, 4);
        le(common, crc, 4);
        le(common, static_cast<quint32>(bytes.size()), 4);
        le(common, static_cast<quint32>(bytes.size()), 4);
        le(common, static_cast<quint32>(file_name.size()), 2);
        le(common, 0, 2);  // extra length
        le(body, 0x04034b50, 4);
        body += common + file_name + bytes;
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

}  // namespace cq::test
