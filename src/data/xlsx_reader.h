// Reading the cell values of an .xlsx workbook (Office Open XML spreadsheet).
//  - the sheets come in the workbook's own order (workbook.xml and its
//    relationships), never in the order of the files inside the archive;
//  - a cell gives the value saved with the workbook: text (shared strings with
//    their rich-text runs joined, inline strings, a formula's cached text),
//    numbers in their shortest text ("12", "12.5"), date-formatted numbers as
//    dates, booleans, error values; a formula saved without a result is empty;
//  - a sheet's rows run from row 1 to the last row holding a value: rows and
//    cells that carry only formatting add nothing after it. A merged range
//    holds its value in its top-left cell only;
//  - memory follows the cells that hold a value: a row keeps only those, so
//    one value far to the right costs one cell, not a row of empty ones;
//  - a sheet with a value beyond MAX_SHEET_ROWS rows or MAX_SHEET_COLUMNS
//    columns is refused, and so is an archive whose parts inflate past the
//    archive reader's bounds (zip_archive.h).
// A file that is no readable .xlsx (an old .xls, a damaged archive, a part
// missing or malformed, a sheet beyond the bounds) throws XlsxError with a
// Chinese text.
#pragma once

#include "data/errors.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cq::xlsx {

class XlsxError : public Error {
public:
    using Error::Error;
};

enum class CellKind { Empty, Text, Number, Date, Boolean, Error };

// One cell's value and its text form: a number "12" or "12.5", a date
// "2024-03-05 00:00:00" (a time of day alone "13:30:00"), a boolean "True" or
// "False", an error "#DIV/0!".
struct Cell {
    CellKind kind = CellKind::Empty;
    QString text;
};

// Far more than any storyboard needs (a long one has a few thousand shots and
// about twenty-five columns), far less than Excel allows.
inline constexpr int MAX_SHEET_ROWS = 10000;
inline constexpr int MAX_SHEET_COLUMNS = 256;

// The cells of a row from column A, read by column; it ends with its last
// cell holding a value (a row without one is empty). Only cells holding a
// value are stored.
class Row {
public:
    // One past the column of the last cell holding a value (0: an empty row).
    size_t size() const { return cells_.empty() ? 0 : static_cast<size_t>(cells_.back().first) + 1; }
    bool empty() const { return cells_.empty(); }
    // The cell of `column` (from 0); an empty cell where the row holds no value.
    const Cell& operator[](size_t column) const;
    // Sets the value of `column`, replacing an earlier one.
    void set(int column, Cell cell);

private:
    std::vector<std::pair<int, Cell>> cells_;  // by column
};

class Workbook {
public:
    // Opens the archive and reads the workbook's sheet list, shared strings
    // and number formats. Throws XlsxError.
    explicit Workbook(const QString& path);
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // The sheet names in workbook order.
    const QStringList& sheet_names() const;
    // The rows of the sheet at `index` (0 = the first sheet). Throws XlsxError,
    // also for an index outside the list.
    std::vector<Row> read_sheet(int index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The text of a number as the sheet's values are read: whole values without
// a decimal point ("12"), others in their shortest exact form ("12.5").
QString number_text(double value);

// Whether an Excel number format shows a date or time (built-in ids and
// format codes alike).
bool is_date_format(int format_id, const QString& format_code);

// A date serial as text ("2024-03-05 00:00:00", or "13:30:00" below 1); the
// 1900 system counts the fictitious 29 February 1900. Nothing for a negative
// or far too large serial.
std::optional<QString> date_serial_text(double serial, bool date1904);

}  // namespace cq::xlsx
