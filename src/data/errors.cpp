/*
 * Turns a caught exception into text for display. error_text() sends JSON library exceptions to
 * json_error_text(), which cuts off the library's tag and matches the rest against known wordings
 * to build a Chinese message; the text of other exceptions is passed on unchanged.
 */
#include "data/errors.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace cq {
namespace {

QString type_word(const QString& name)
{
    static const std::pair<const char*, const char*> words[] = {
        {"null", "空值"},  {"boolean", "真假值"}, {"number", "数字"},       {"string", "文本"},
        {"array", "列表"}, {"object", "对象"},    {"binary", "二进制数据"},
    };
    for (const auto& [english, chinese] : words) {
        if (name == QLatin1String(english))
            return QString::fromUtf8(chinese);
    }
    return name;
}

// The library's message without its "[json.exception.…] " tag.
QString message_of(const nlohmann::json::exception& e)
{
    // "[json.exception.out_of_range.403] key 'id' not found" becomes "key 'id' not found". The
    // first "] " ends the tag, so later brackets stay.
    QString text = QString::fromUtf8(e.what());
    const int tag_end = text.indexOf(QStringLiteral("] "));
    if (text.startsWith(QLatin1Char('[')) && tag_end > 0)
        text = text.mid(tag_end + 2);
    return text;
}

QString json_error_text(const nlohmann::json::exception& e)
{
    const QString message = message_of(e);
    static const QRegularExpression missing_key(QStringLiteral("key '(.*)' not found"));
    static const QRegularExpression wrong_type(QStringLiteral("type must be (\\w+), but is (\\w+)"));
    // The greedy `.*` and the `$` pick the last word: in "cannot use operator[] with a string
    // argument with null" that is `null`, not the `a` after the first "with".
    static const QRegularExpression operator_use(QStringLiteral("cannot use .* with (\\w+)$"));
    static const QRegularExpression index(QStringLiteral("array index (\\d+) is out of range"));
    if (const auto m = missing_key.match(message); m.hasMatch())
        return QStringLiteral("数据格式错误：缺少字段「%1」").arg(m.captured(1));
    if (const auto m = wrong_type.match(message); m.hasMatch())
        return QStringLiteral("数据格式错误：有字段的值应为%1，实际为%2，请检查数据文件")
            .arg(type_word(m.captured(1)), type_word(m.captured(2)));
    if (const auto m = operator_use.match(message); m.hasMatch())
        return QStringLiteral("数据格式错误：应为对象或列表的字段实际为%1，请检查数据文件")
            .arg(type_word(m.captured(1)));
    // The library counts from 0 and the shown text from 1: index 3 is reported as item 4.
    if (const auto m = index.match(message); m.hasMatch())
        return QStringLiteral("数据格式错误：列表中没有第 %1 项").arg(m.captured(1).toLongLong() + 1);
    if (dynamic_cast<const nlohmann::json::parse_error*>(&e))
        return QStringLiteral("JSON 格式错误，无法解析");
    return QStringLiteral("数据格式错误，请检查数据文件");
}

}  // namespace

QString error_text(const std::exception& e)
{
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&e))
        return json_error_text(*json);
    return QString::fromUtf8(e.what());
}

}  // namespace cq
