/*
 * Reads cell values from a zip package whose XML parts refer to each other through relationship
 * files. Opening a Workbook finds the workbook part, lists its sheets with the part behind each,
 * then loads shared strings and number formats into Impl. read_sheet streams one sheet part per
 * call and resolves its cells against that state, which is why the constructor loads it first. A
 * cell's type attribute decides how its value is read; for plain numbers the style then chooses
 * between number and date. Archive and XML failures come out as XlsxError.
 */
#include "data/xlsx_reader.h"

#include "data/zip_archive.h"

#include <QDate>
#include <QDir>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <map>

namespace cq::xlsx {
namespace {

// Excel's own limits; a reference beyond them is a damaged sheet, never a
// reason to allocate a row of billions of cells.
constexpr int MAX_COLUMNS = 16384;
constexpr int MAX_ROWS = 1048576;

const QString DEFAULT_WORKBOOK = QStringLiteral("xl/workbook.xml");

// --- archive parts ------------------------------------------------------------------------

// "xl/worksheets/sheet1.xml" from a relationship target and the folder of
// the part that names it; an absolute target starts at the archive root.
QString resolve_target(const QString& source_folder, const QString& target)
{
    // `source_folder` must be empty or end in a slash, as folder_of returns it, since the target
    // is simply appended.
    const QString joined = target.startsWith(QLatin1Char('/')) ? target.mid(1) : source_folder + target;
    QString clean = QDir::cleanPath(joined);
    // A target that climbs above the archive root is pulled back to it: "xl/" with "../../a.xml"
    // cleans to "../a.xml" and ends as "a.xml".
    while (clean.startsWith(QLatin1String("../")))
        clean = clean.mid(3);
    return clean;
}

QString folder_of(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash + 1);
}

// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
QString rels_part_of(const QString& part)
{
    // Without a slash the index is -1, so left(0) is empty and mid(0) is the whole name: "a.xml"
    // gives "_rels/a.xml.rels".
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

QString xml_error_text(const QString& part, const QXmlStreamReader& xml)
{
    return QStringLiteral("%1 格式错误（第 %2 行）: %3").arg(part).arg(xml.lineNumber()).arg(xml.errorString());
}

// Calls `on_start` at each element start of a part, in document order; the
// callback may read the element's content itself. Throws XlsxError for
// malformed XML.
template <class OnStart>
void each_element(const QByteArray& bytes, const QString& part, OnStart on_start)
{
    // An element the callback has read to its end is not visited again; otherwise its children are
    // offered in turn.
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            on_start(xml);
    }
    // Malformed XML also ends the loop, so the error has to be asked for afterwards. This covers
    // errors met while the callback was reading, since it uses the same reader.
    if (xml.hasError())
        throw XlsxError(xml_error_text(part, xml));
}

// A relationship: its target part and type.
struct Relationship {
    // Already resolved to a path from the archive root, ready for read_part.
    QString target;
    QString type;
};

// The "r:id"-style attribute of an element: an `id` in any namespace.
QString relationship_id(const QXmlStreamAttributes& attributes)
{
    // The prefix is not compared, as a file may bind another one. An unprefixed attribute has no
    // namespace, so a plain `id` is passed over.
    for (const QXmlStreamAttribute& a : attributes) {
        if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
            return a.value().toString();
    }
    return QString();
}

bool has_type(const Relationship& rel, const char* suffix)
{
    // Compares only the last segment of the type URI, because what stands before it differs
    // between the transitional and strict forms of the format. The slash keeps a longer name with
    // the same ending from matching.
    return rel.type.endsWith(QLatin1Char('/') + QLatin1String(suffix));
}

// "_x000D_" and the like: characters XML cannot carry, written as their code.
QString decode_escapes(const QString& text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    // Matches do not overlap, which lets an underscore be escaped itself: in "_x005F_x000D_" only
    // the first seven characters match, giving the literal text "_x000D_".
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    int last = 0;
    auto it = escape.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.midRef(last, m.capturedStart() - last);
        out += QChar(static_cast<ushort>(m.captured(1).toUShort(nullptr, 16)));
        last = m.capturedEnd();
    }
    out += text.midRef(last);
    return out;
}

// The text of a string item (<si> or <is>) whose start the reader is at:
// plain <t> or the runs' <t> joined; phonetic guides are left out.
QString read_string_item(QXmlStreamReader& xml)
{
    // Remembered now because xml.name() changes with each token; it tells which end tag closes the
    // item. The reader is left on that end tag.
    const QString element = xml.name().toString();
    QString text;
    int phonetic_depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // While the depth is above zero, <t> belongs to a pronunciation guide and is not added
            // to the text.
            if (xml.name() == QLatin1String("rPh"))
                ++phonetic_depth;
            else if (xml.name() == QLatin1String("t") && phonetic_depth == 0)
                text += decode_escapes(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("rPh"))
                --phonetic_depth;
            else if (xml.name() == element)
                break;
        }
    }
    return text;
}

// "B12" -> column 1 (from 0), row 12 (from 1); nothing for another shape.
struct CellRef {
    int column = -1;
    int row = -1;
};
std::optional<CellRef> parse_cell_ref(const QStringRef& ref)
{
    CellRef out{0, 0};
    int i = 0;
    long long column = 0;
    // Letters are digits of a base-26 number with A as 1 and no zero: "AB" is 1 * 26 + 2 = 28,
    // hence column 27 counted from 0. Only ASCII letters are let in, so each digit is 1 to 26.
    for (; i < ref.size() && ref.at(i).isLetter() && ref.at(i).unicode() < 128; ++i) {
        column = column * 26 + (ref.at(i).toUpper().unicode() - 'A' + 1);
        // Checked inside the loop so that a very long run of letters stops before the number can
        // overflow; the row loop does the same.
        if (column > MAX_COLUMNS)
            return std::nullopt;
    }
    if (i == 0)
        return std::nullopt;
    long long row = 0;
    const int digits_start = i;
    for (; i < ref.size() && ref.at(i).isDigit() && ref.at(i).unicode() < 128; ++i) {
        row = row * 10 + (ref.at(i).unicode() - '0');
        if (row > MAX_ROWS)
            return std::nullopt;
    }
    // Rejects trailing characters ("A1:B2"), a missing row number ("A") and row 0.
    if (i != ref.size() || i == digits_start || row == 0)
        return std::nullopt;
    out.column = static_cast<int>(column - 1);
    out.row = static_cast<int>(row);
    return out;
}

// "A" for column 0, "XFD" for the last one.
QString column_letters(int column)
{
    QString out;
    // The reverse of parse_cell_ref's letter loop. Column 27 starts as c = 28, which gives "B",
    // then c = 1, which puts "A" in front. Subtracting 1 each time is what makes Z follow Y
    // without a zero digit.
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        out.prepend(QChar('A' + (c - 1) % 26));
    return out;
}

// Built-in number formats that show dates or times: the common ones and
// those of East Asian locales, which a Chinese Excel writes without a code.
bool is_builtin_date_format(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

}  // namespace

// --- rows -------------------------------------------------------------------------------------

const Cell& Row::operator[](size_t column) const
{
    // Shared by all gaps and alive for the whole program, so a reference to it stays valid. A
    // reference to a stored cell lasts only until the row changes or goes away.
    static const Cell empty;
    const auto it = std::lower_bound(cells_.begin(), cells_.end(), column,
                                     [](const auto& entry, size_t c) { return static_cast<size_t>(entry.first) < c; });
    return it != cells_.end() && static_cast<size_t>(it->first) == column ? it->second : empty;
}

void Row::set(int column, Cell cell)
{
    // Cells arriving in column order are appended without a search. Both paths keep cells_ sorted
    // with one entry per column, which size() and operator[] rely on.
    if (cells_.empty() || cells_.back().first < column) {
        cells_.emplace_back(column, std::move(cell));
        return;
    }
    const auto it = std::lower_bound(cells_.begin(), cells_.end(), column,
                                     [](const auto& entry, int c) { return entry.first < c; });
    if (it != cells_.end() && it->first == column)
        it->second = std::move(cell);
    else
        cells_.emplace(it, column, std::move(cell));
}

// --- values -----------------------------------------------------------------------------------

QString number_text(double value)
{
    // Below 1e15 a whole double is held exactly and fits a long long, so the cast loses nothing.
    // Fractions, larger values and non-finite ones take the shortest form that reads back as the
    // same double.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<long long>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

bool is_date_format(int format_id, const QString& format_code)
{
    // A format code given by the file wins over the id. An id the file does not declare arrives
    // with an empty code and is judged as a built-in one.
    if (format_code.isEmpty())
        return is_builtin_date_format(format_id);
    // Only the format's own letters count: quoted text, escaped characters,
    // padding and fill characters, colours and locale tags are dropped first.
    // [h], [m] and [s] (elapsed time) stay date-like.
    QString code;
    // Traced: 0.00"days" leaves "0.00", no date; [Red]0.00 also leaves "0.00"; [h]:mm leaves
    // "h:mm", a date.
    for (int i = 0; i < format_code.size(); ++i) {
        const QChar c = format_code.at(i);
        if (c == QLatin1Char('"')) {
            const int close = format_code.indexOf(QLatin1Char('"'), i + 1);
            // `i` is left on the closing quote, and the loop's own step moves past it. An unclosed
            // quote swallows the rest of the code; an unclosed bracket below does too.
            i = close < 0 ? format_code.size() : close;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i;
        } else if (c == QLatin1Char('[')) {
            const int close = format_code.indexOf(QLatin1Char(']'), i + 1);
            const QString inner = format_code.mid(i + 1, close < 0 ? -1 : close - i - 1).toLower();
            static const QRegularExpression elapsed(QStringLiteral("^(h+|m+|s+)$"));
            if (elapsed.match(inner).hasMatch())
                code += inner;
            i = close < 0 ? format_code.size() : close;
        } else {
            code += c.toLower();
        }
    }
    if (code.trimmed() == QLatin1String("general"))
        return false;
    static const QRegularExpression date_letters(QStringLiteral("[dmyhs]"));
    return date_letters.match(code).hasMatch();
}

std::optional<QString> date_serial_text(double serial, bool date1904)
{
    // 2958465 is 9999-12-31, the last day Excel knows.
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466)
        return std::nullopt;
    long long days = static_cast<long long>(std::floor(serial));
    // The fraction of a day is rounded to whole seconds: 45356.5625 is day 45356 plus 48600
    // seconds, which is 2024-03-05 13:30:00.
    long long seconds = std::llround((serial - static_cast<double>(days)) * 86400.0);
    // Rounding can reach a full day: 1.999999 gives 86400 seconds. QTime wraps at midnight, so
    // without this carry the time would read 00:00:00 on the day before.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    const QString time = QTime(0, 0).addSecs(static_cast<int>(seconds)).toString(QStringLiteral("HH:mm:ss"));
    // Day 0 carries no date in either date system, so only the time is returned.
    if (days == 0)
        return time;
    QString date;
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(days).toString(QStringLiteral("yyyy-MM-dd"));
    } else if (days == 60) {
        date = QStringLiteral("1900-02-29");  // the day Excel counts that never was
    } else {
        // The base moves back a day after the fictitious 29 February: serial 59 counts from 31
        // December to 1900-02-28, and serial 61 counts from 30 December to 1900-03-01.
        date = QDate(1899, 12, days < 60 ? 31 : 30).addDays(days).toString(QStringLiteral("yyyy-MM-dd"));
    }
    return date + QLatin1Char(' ') + time;
}

// --- the workbook -----------------------------------------------------------------------------

struct Workbook::Impl {
    // Kept open for the workbook's life, because sheet parts are read only when asked for.
    ZipArchive zip;
    // Grows in step with sheet_parts, one entry in each per sheet element, so one index serves
    // both.
    QStringList sheet_names;
    QStringList sheet_parts;  // the part of each sheet ("" when it has none)
    QStringList shared_strings;
    std::vector<int> cell_formats;  // style index -> number format id
    // Holds only the formats the styles part declares; built-in ids are usually absent and then
    // look up as an empty code.
    QHash<int, QString> format_codes;
    bool date1904 = false;

    explicit Impl(const QString& path) : zip(open_archive(path)) {}

    // Static because it runs while `zip`, the first member, is still being built. It turns the
    // archive's error into the one callers expect.
    static ZipArchive open_archive(const QString& path)
    {
        try {
            return ZipArchive(path);
        } catch (const ZipError& e) {
            throw XlsxError(QStringLiteral("不是有效的 .xlsx 文件（%1）").arg(e.text()));
        }
    }

    // Part names compare without letter case, as the format wants.
    std::optional<QByteArray> read_part(const QString& part) const
    {
        try {
            return zip.read(part, Qt::CaseInsensitive);
        } catch (const ZipError& e) {
            throw XlsxError(e.text());
        }
    }

    // For parts that something has already pointed to: absence is an error here, while
    // relationships() takes it as an empty list.
    QByteArray required_part(const QString& part) const
    {
        auto bytes = read_part(part);
        if (!bytes)
            throw XlsxError(QStringLiteral("工作簿缺少部件 %1").arg(part));
        return *bytes;
    }

    // Relationship id -> relationship, of the part `source` (none when it has
    // no relationship part).
    std::map<QString, Relationship> relationships(const QString& source) const
    {
        std::map<QString, Relationship> rels;
        // An empty `source` stands for the package itself, whose relationships sit at the archive
        // root; its targets then resolve from the root too.
        const QString rels_part = source.isEmpty() ? QStringLiteral("_rels/.rels") : rels_part_of(source);
        const auto bytes = read_part(rels_part);
        if (!bytes)
            return rels;
        each_element(*bytes, rels_part, [&](QXmlStreamReader& xml) {
            const auto a = xml.attributes();
            // An external target is a link out of the package, not an archive part, so it must not
            // be resolved as one.
            if (xml.name() != QLatin1String("Relationship") ||
                a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                return;
            rels[a.value(QLatin1String("Id")).toString()] =
                Relationship{resolve_target(folder_of(source), a.value(QLatin1String("Target")).toString()),
                             a.value(QLatin1String("Type")).toString()};
        });
        return rels;
    }

    QString workbook_part() const
    {
        // The map is ordered by relationship id, so if several match, the lowest id in string
        // order is taken.
        for (const auto& [id, rel] : relationships(QString())) {
            if (has_type(rel, "officeDocument"))
                return rel.target;
        }
        return DEFAULT_WORKBOOK;
    }

    void read_workbook()
    {
        const QString part = workbook_part();
        // Needed before the walk below, where each sheet element is matched to its part through
        // its relationship id.
        const auto rels = relationships(part);
        each_element(required_part(part), part, [&](QXmlStreamReader& xml) {
            const auto a = xml.attributes();
            if (xml.name() == QLatin1String("workbookPr")) {
                const QStringRef flag = a.value(QLatin1String("date1904"));
                date1904 = flag == QLatin1String("1") || flag == QLatin1String("true");
            } else if (xml.name() == QLatin1String("sheet")) {
                sheet_names.append(a.value(QLatin1String("name")).toString());
                const auto rel = rels.find(relationship_id(a));
                // A chart sheet keeps its name and gets an empty part, so the indexes of the
                // sheets after it still agree with sheet_names.
                sheet_parts.append(rel != rels.end() && has_type(rel->second, "worksheet") ? rel->second.target
                                                                                           : QString());
            }
        });
        // Both parts are found by type, not by path. A workbook without them leaves the lists
        // empty, but one that names a part the archive lacks fails in required_part.
        for (const auto& [id, rel] : rels) {
            if (has_type(rel, "sharedStrings"))
                read_shared_strings(rel.target);
            else if (has_type(rel, "styles"))
                read_styles(rel.target);
        }
    }

    void read_shared_strings(const QString& part)
    {
        each_element(required_part(part), part, [&](QXmlStreamReader& xml) {
            // Each item adds exactly one entry, even an empty one, because cells refer to these
            // strings by position.
            if (xml.name() == QLatin1String("si"))
                shared_strings.append(read_string_item(xml));
        });
    }

    void read_styles(const QString& part)
    {
        each_element(required_part(part), part, [&](QXmlStreamReader& xml) {
            if (xml.name() == QLatin1String("numFmt")) {
                const auto a = xml.attributes();
                format_codes.insert(a.value(QLatin1String("numFmtId")).toInt(),
                                    a.value(QLatin1String("formatCode")).toString());
            } else if (xml.name() == QLatin1String("cellXfs")) {
                // Only these formats are what a cell's style index counts.
                while (xml.readNextStartElement()) {
                    if (xml.name() == QLatin1String("xf"))
                        cell_formats.push_back(xml.attributes().value(QLatin1String("numFmtId")).toInt());
                    // Moves past the element's children, so that the next call finds the following
                    // sibling instead of stepping into them.
                    xml.skipCurrentElement();
                }
            }
        });
    }

    bool is_date_style(int style) const
    {
        // An unknown style index counts as "no date": the cell is then read as a plain number
        // instead of failing the sheet.
        if (style < 0 || style >= static_cast<int>(cell_formats.size()))
            return false;
        const int id = cell_formats[static_cast<size_t>(style)];
        return is_date_format(id, format_codes.value(id));
    }

    // The value of a <c> element whose start the reader is at.
    Cell read_cell(QXmlStreamReader& xml, const QString& type, int style, const QString& part) const
    {
        // Stays unset when there is no <v>, as with a cell that carries only formatting or a
        // formula saved without a result.
        std::optional<QString> value;
        QString inline_text;
        bool has_inline = false;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (xml.name() == QLatin1String("v")) {
                    value = xml.readElementText();
                } else if (xml.name() == QLatin1String("is")) {
                    inline_text = read_string_item(xml);
                    has_inline = true;
                } else {
                    // A formula's own text is passed over here; its saved result comes from <v>.
                    xml.skipCurrentElement();
                }
            } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c")) {
                break;
            }
        }
        if (type == QLatin1String("inlineStr"))
            return has_inline ? Cell{CellKind::Text, inline_text} : Cell{};
        if (!value)
            return Cell{};
        if (type == QLatin1String("s")) {
            bool ok = false;
            // The value of a shared-string cell is an index, not text. One outside the list
            // throws, as there is no text to fall back on.
            const int index = value->trimmed().toInt(&ok);
            if (!ok || index < 0 || index >= shared_strings.size())
                throw XlsxError(QStringLiteral("%1 引用了不存在的共享字符串 %2").arg(part, *value));
            return Cell{CellKind::Text, shared_strings.at(index)};
        }
        if (type == QLatin1String("str"))
            return Cell{CellKind::Text, decode_escapes(*value)};
        if (type == QLatin1String("b"))
            return Cell{CellKind::Boolean,
                        value->trimmed() == QLatin1String("1") ? QStringLiteral("True") : QStringLiteral("False")};
        if (type == QLatin1String("e"))
            return Cell{CellKind::Error, *value};
        // An ISO date is brought to the same layout date_serial_text produces; text Qt cannot
        // parse is kept as it stands.
        if (type == QLatin1String("d")) {
            const QDateTime when = QDateTime::fromString(value->trimmed(), Qt::ISODate);
            return Cell{CellKind::Date,
                        when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : value->trimmed()};
        }
        // Reached for a missing type, "n" and any type not handled above. Text that does not parse
        // as a number is kept as text.
        bool ok = false;
        const double number = value->trimmed().toDouble(&ok);
        if (!ok)
            return value->isEmpty() ? Cell{} : Cell{CellKind::Text, *value};
        if (is_date_style(style)) {
            // A serial outside the date range gives nothing and falls through to a number: -1 in a
            // date format reads as "-1".
            if (const auto text = date_serial_text(number, date1904))
                return Cell{CellKind::Date, *text};
        }
        return Cell{CellKind::Number, number_text(number)};
    }

    std::vector<Row> read_rows(const QString& part) const
    {
        std::vector<Row> rows;
        // Both carry over from one callback call to the next, since rows and cells may leave out
        // their position and then follow the previous one.
        int row_number = 0;
        int column = -1;
        each_element(required_part(part), part, [&](QXmlStreamReader& xml) {
            const auto a = xml.attributes();
            if (xml.name() == QLatin1String("row")) {
                const QStringRef r = a.value(QLatin1String("r"));
                bool ok = false;
                const int given = r.toInt(&ok);
                row_number = ok ? given : row_number + 1;
                if (row_number < 1 || row_number > MAX_ROWS)
                    throw XlsxError(QStringLiteral("%1 的行号无效: %2").arg(part, r.toString()));
                // Back before the first column, so a first cell without a reference lands in
                // column 0.
                column = -1;
                return;
            }
            if (xml.name() != QLatin1String("c"))
                return;
            const QStringRef r = a.value(QLatin1String("r"));
            // Stands in for a cell met before any row element, and otherwise holds the current row
            // unless the cell's own reference replaces it below.
            int row = row_number < 1 ? 1 : row_number;
            if (r.isEmpty()) {
                ++column;
            } else {
                const auto ref = parse_cell_ref(r);
                if (!ref)
                    throw XlsxError(QStringLiteral("%1 的单元格位置无效: %2").arg(part, r.toString()));
                column = ref->column;
                row = ref->row;
            }
            // Catches cells placed by counting; parse_cell_ref has already refused references this
            // far out.
            if (column >= MAX_COLUMNS)
                throw XlsxError(QStringLiteral("%1 的单元格超出列范围").arg(part));
            // Runs before the bounds are looked at because it also moves the reader past the
            // cell's content, and only a cell with text is held to the bounds.
            Cell cell = read_cell(xml, a.value(QLatin1String("t")).toString(),
                                  a.hasAttribute(QLatin1String("s")) ? a.value(QLatin1String("s")).toInt() : 0, part);
            if (cell.text.isEmpty())
                return;  // formatting alone is no value
            // Refused at the first value beyond the bounds, before anything is built for it.
            if (row > MAX_SHEET_ROWS)
                throw XlsxError(
                    QStringLiteral("工作表超过 %1 行的上限（第 %2 行有内容）").arg(MAX_SHEET_ROWS).arg(row));
            // The first refused column is 256, shown in the message as "IW".
            if (column >= MAX_SHEET_COLUMNS)
                throw XlsxError(QStringLiteral("工作表超过 %1 列的上限（单元格 %2%3 有内容）")
                                    .arg(MAX_SHEET_COLUMNS)
                                    .arg(column_letters(column))
                                    .arg(row));
            // Grows only as far as a row that holds a value: a first value in row 5 makes five
            // rows, four of them empty. A smaller row number arriving later finds its place
            // already there.
            if (static_cast<int>(rows.size()) < row)
                rows.resize(static_cast<size_t>(row));
            rows[static_cast<size_t>(row - 1)].set(column, std::move(cell));
        });
        return rows;
    }
};

Workbook::Workbook(const QString& path) : impl_(std::make_unique<Impl>(path))
{
    // Completes the object: a throw here leaves the constructor and impl_ is freed, so no
    // half-read Workbook exists.
    impl_->read_workbook();
}

// Defined here, where Impl is complete; unique_ptr cannot delete it from the header's forward
// declaration.
Workbook::~Workbook() = default;

const QStringList& Workbook::sheet_names() const
{
    return impl_->sheet_names;
}

std::vector<Row> Workbook::read_sheet(int index) const
{
    // The index counts from 0, while the message shows it counted from 1.
    if (index < 0 || index >= impl_->sheet_parts.size())
        throw XlsxError(QStringLiteral("工作表 %1 不存在").arg(index + 1));
    const QString part = impl_->sheet_parts.at(index);
    if (part.isEmpty())
        return {};  // a chart sheet holds no cells
    // Nothing is cached: each call reads and parses the part again and hands the rows to the
    // caller.
    return impl_->read_rows(part);
}

}  // namespace cq::xlsx
