// A long storyboard as an LLM rewrite or a sheet gives it back: distinct
// image prompts made of the words a storyboard repeats (places, people,
// actions, light, shot sizes), no passages, so only the whole of a prompt
// tells its shot; and the same list with every prompt lightly reworded and a
// shot inserted, renumbered. Each shot carries a `mark` the program never
// reads: its number in the first list, "+" for the inserted one.
#pragma once

#include "data/json_values.h"

#include <string>

namespace cq::test {

inline std::string long_prompt(int i, bool reworded)
{
    static const char* const places[] = {"客栈大堂", "雪夜长街", "渡口", "柴房",   "二楼回廊", "城门下",  "竹林小径",
                                         "后院井边", "柜台前",   "马厩", "屋檐下", "石桥上",   "酒肆角落"};
    static const char* const people[] = {"张三", "李四", "王五", "掌柜", "店小二", "老者", "少女"};
    static const char* const doings[] = {"推门而入", "低头擦刀", "倚窗远望",     "举杯痛饮", "拔刀相向", "俯身拾起书信",
                                         "转身离去", "侧耳倾听", "提灯快步走过", "抚琴低吟", "掀帘而出"};
    static const char* const lights[] = {"烛光摇曳", "月色清冷", "晨雾弥漫"};
    static const char* const sizes[] = {"远景", "全景", "中景", "近景", "特写"};
    std::string text = places[(i / 77) % 13];
    text += reworded ? "里，" : "，";
    text += std::string(people[i % 7]) + doings[(i / 7) % 11] + "，" + lights[(i / 1001) % 3] + "，" + sizes[i % 5];
    if (reworded)
        text += "，电影质感";
    return text;
}

// `count` shots (at most 3003, each prompt its own); `reworded`: every
// prompt reworded, with a new shot before the shot at `inserted` (-1: none).
inline Json long_storyboard(int count, bool reworded, int inserted = -1)
{
    Json shots = Json::array();
    for (int i = 0; i < count; ++i) {
        if (i == inserted)
            shots.push_back(Json{{"storyboard", ""}, {"mark", "+"}, {"img_prompt", "黑场，字幕浮现：三年后"}});
        shots.push_back(
            Json{{"storyboard", ""}, {"mark", std::to_string(i)}, {"img_prompt", long_prompt(i, reworded)}});
    }
    for (size_t i = 0; i < shots.size(); ++i)
        shots[i]["storyboard"] = "1-" + std::to_string(i + 1);
    return shots;
}

}  // namespace cq::test
