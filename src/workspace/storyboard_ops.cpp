#include "workspace/storyboard_ops.h"

#include <optional>
#include <utility>

namespace cq {
namespace {

bool is_ascii_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

struct NumberedId {
    QString prefix;
    int width = 0;
    qulonglong number = 0;
};

// The id split before its final run of digits; nothing when it does not end
// in digits (or the number does not fit).
std::optional<NumberedId> split_id(const Json& shot)
{
    const Json* value = shot.is_object() ? json_find(shot, "storyboard") : nullptr;
    if (!value)
        return std::nullopt;
    const QString id = value_str(*value);
    int start = id.size();
    while (start > 0 && is_ascii_digit(id.at(start - 1)))
        --start;
    if (start == id.size())
        return std::nullopt;
    bool ok = false;
    const qulonglong number = id.midRef(start).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return NumberedId{id.left(start), id.size() - start, number};
}

}  // namespace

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
        ++number;
    }
}

int insertion_position(const Json& shots, int current)
{
    const int count = shots.is_array() ? static_cast<int>(shots.size()) : 0;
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
    std::swap(shots[static_cast<size_t>(position)], shots[static_cast<size_t>(target)]);
    renumber_storyboards(shots);
    return target;
}

}  // namespace cq
