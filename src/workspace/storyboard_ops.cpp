/*
 * Edits a list of shots by position and rewrites the ids so that they follow list order.
 * insert_shot, remove_shot and move_shot each change the array first and then call
 * renumber_storyboards, which derives the numbering from the ids still in the list.
 * remove_list_element does no renumbering, so it also serves lists that are not shots. An id read
 * before one of the shot operations may name another shot afterwards.
 */
#include "workspace/storyboard_ops.h"

#include <climits>
#include <optional>
#include <utility>
#include <vector>

namespace cq {
namespace {

// For "1-03" the prefix is "1-", the width 2 and the number 3.
struct NumberedId {
    QString prefix;
    int width = 0;
    qulonglong number = 0;
};

// The code point that ends at `end` (exclusive) and where it starts.
std::pair<uint, int> code_point_before(const QString& s, int end)
{
    // Needs `end` of at least 1. An unpaired surrogate is returned as a single unit, so the
    // caller's loop still moves back.
    const QChar last = s.at(end - 1);
    if (last.isLowSurrogate() && end >= 2 && s.at(end - 2).isHighSurrogate())
        return {QChar::surrogateToUcs4(s.at(end - 2), last), end - 2};
    return {last.unicode(), end - 1};
}

// The id split before its final run of decimal digits of any script ("1-03",
// "1-０３", "१-०३"); nothing when it does not end in digits (or the number
// does not fit). The width counts digits, not UTF-16 units.
std::optional<NumberedId> split_id(const Json& shot)
{
    const Json* value = shot.is_object() ? json_find(shot, "storyboard") : nullptr;
    if (!value)
        return std::nullopt;
    const QString id = value_str(*value);
    int start = id.size();
    int width = 0;
    std::vector<int> digits;  // from the last one back
    while (start > 0) {
        const auto [cp, at] = code_point_before(id, start);
        const int digit = QChar::category(cp) == QChar::Number_DecimalDigit ? QChar::digitValue(cp) : -1;
        if (digit < 0)
            break;
        digits.push_back(digit);
        start = at;
        ++width;
    }
    if (width == 0)
        return std::nullopt;
    qulonglong number = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        // Tested before multiplying, because unsigned overflow would wrap silently to a small
        // number.
        if (number > (ULLONG_MAX - static_cast<qulonglong>(*it)) / 10)
            return std::nullopt;
        number = number * 10 + static_cast<qulonglong>(*it);
    }
    return NumberedId{id.left(start), width, number};
}

}  // namespace

// Reads all ids before writing any. "2-05", "2-03", "x" give prefix "2-", width 2 and start 3, so
// the ids become "2-03", "2-04", "2-05".
void renumber_storyboards(Json& shots)
{
    if (!shots.is_array() || shots.empty())
        return;
    QString prefix;
    int width = 1;
    qulonglong start = 1;
    bool found = false;
    for (const Json& shot : shots) {
        const auto id = split_id(shot);
        if (!id)
            continue;
        if (!found) {
            prefix = id->prefix;
            width = id->width;
            start = id->number;
            found = true;
        } else if (id->number < start) {
            start = id->number;
        }
    }
    qulonglong number = start;
    for (Json& shot : shots) {
        if (shot.is_object())
            shot["storyboard"] = (prefix + QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'))).toStdString();
        // An entry that is no object still uses up a number, so numbers keep matching list
        // positions.
        ++number;
    }
}

int insertion_position(const Json& shots, int current)
{
    const int count = shots.is_array() ? static_cast<int>(shots.size()) : 0;
    // With three shots, current 0 gives 1, while current 2 and current -1 both give 3, the end.
    return current >= 0 && current < count ? current + 1 : count;
}

int insert_shot(Json& shots, int current, Json shot)
{
    const int position = insertion_position(shots, current);
    shots.insert(shots.begin() + position, std::move(shot));
    renumber_storyboards(shots);
    return position;
}

std::optional<int> remove_list_element(Json& list, int position)
{
    if (!list.is_array() || position < 0 || position >= static_cast<int>(list.size()))
        return std::nullopt;
    list.erase(list.begin() + position);
    const int count = static_cast<int>(list.size());
    if (count == 0)
        return -1;
    // Removing element 2 of three leaves two, so row 1 is selected; removing element 0 keeps row
    // 0.
    return position < count ? position : count - 1;
}

int remove_shot(Json& shots, int position)
{
    const std::optional<int> next = remove_list_element(shots, position);
    if (!next)
        return -1;
    renumber_storyboards(shots);
    return *next;
}

int move_shot(Json& shots, int position, int step)
{
    const int count = shots.is_array() ? static_cast<int>(shots.size()) : 0;
    const int target = position + step;
    if (position < 0 || position >= count || target < 0 || target >= count)
        return -1;
    // Exchanges the two records only; with a step beyond 1, the shots between them stay in place.
    std::swap(shots[static_cast<size_t>(position)], shots[static_cast<size_t>(target)]);
    renumber_storyboards(shots);
    return target;
}

}  // namespace cq
