/*
 * Turns a chat reply into one JSON value by narrowing the text in stages: fence contents first,
 * then everything from the first bracket, then the span up to the last closing bracket. Each stage
 * that finds nothing usable ends in its own ValueError.
 */
#include "gateway/script_splitter.h"

#include "data/errors.h"
#include "data/json_text.h"

#include <QRegularExpression>

#include <algorithm>
#include <string>

namespace cq {

Json extract_json(const QString& text)
{
    if (text.isEmpty())
        throw ValueError(QStringLiteral("大模型返回为空"));
    QString body = trim_unicode(text);
    static const auto* fence = new QRegularExpression(
        QStringLiteral("```(?:json)?\\s*(.+?)```"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::UseUnicodePropertiesOption);
    // The lazy match takes the first fenced block only; without a closed fence the whole trimmed
    // reply is searched.
    if (const auto m = fence->match(body); m.hasMatch())
        body = trim_unicode(m.captured(1));

    const std::string utf8 = ss(body);
    // npos is the largest size_t, so min picks whichever bracket exists, and yields npos only when
    // both are missing.
    const size_t start = std::min(utf8.find('['), utf8.find('{'));
    if (start == std::string::npos)
        throw ValueError(QStringLiteral("输出中未找到 JSON 内容"));
    if (auto value = parse_json_prefix(utf8.substr(start)))
        return std::move(*value);

    const size_t last_square = utf8.rfind(']');
    const size_t last_curly = utf8.rfind('}');
    size_t end = std::string::npos;
    if (last_square != std::string::npos && last_curly != std::string::npos)
        end = std::max(last_square, last_curly);
    else if (last_square != std::string::npos)
        end = last_square;
    else
        end = last_curly;
    // In "} text {" the last closer lies before the opener, which counts as cut off.
    if (end == std::string::npos || end <= start)
        throw ValueError(QStringLiteral("JSON 内容不完整（疑似输出被截断）"));
    try {
        return parse_json_text(utf8.substr(start, end - start + 1));
    } catch (const JsonDecodeError& e) {
        throw ValueError(QStringLiteral("JSON 解析失败: %1").arg(e.text()));
    }
}

}  // namespace cq
