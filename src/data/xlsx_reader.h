// Reading the cell values of an .xlsx workbook (Office Open XML spreadsheet).
//  - the sheets come in the workbook's own order (workbook.xml and its
//    relationships), never in the order of the files inside the archive;
//  - a cell gives the value saved with the workbook: text (shared strings with
//    their rich-text runs joined, inline strings, a formula's cached text),
//    numbers in their shortest text ("12", "12.5"), date-formatted numbers as
//    dates, booleans, error values; a formula saved without a result is empty;
//  - a sheet's rows run from row 1 to the last row holding a value: rows and
//    cells that carry only formatting add nothing after it. A merged range
//    holds its value in its top-left cell only.
// A file that is no readable .xlsx (an old .xls, a damaged archive, a part
// missing or malformed) throws XlsxError with a Chinese text.
#pragma once

#include "data/errors.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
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

// The cells of a row from column A; it ends with its last cell holding a
// value (a row without one is empty).
using Row = std::vector<Cell>;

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
