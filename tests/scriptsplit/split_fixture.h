// What the tests of the split, the scoring and their dialogs share: a
// program folder with the six rule files, the stand-in gateway named in the
// settings with a key, tables that pass every rule, and the LLM replies of
// a split.
#pragma once

#include "data/generation_settings.h"
#include "data/json_text.h"
#include "data/knowledge_base.h"
#include "scriptsplit/split_prompts.h"
#include "scriptsplit/storyboard_table.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <string>

namespace cq::test {

// A row of `episode` that passes every rule of the table.
inline Json valid_split_row(int episode, int seq)
{
    Json row = Json::object();
    for (const QString& header : storyboard_table::V8_COLUMNS())
        row[header.toStdString()] = "";
    const std::string ep = std::to_string(episode);
    row["集数"] = ep;
    row["分镜号"] = ep + "-" + std::to_string(seq);
    row["对应剧本原文"] = "Δ 李四推门而入";
    row["对应剧本章节号"] = ep + "-1";
    row["首帧画面景别"] = "中景";
    row["季节"] = "春天";
    row["时段"] = "夜间";
    row["天气"] = "下雨";
    row["内外"] = "室内";
    row["引用场景参考图"] = "客厅";
    row["图片引用人物参考图"] = "张三；\n李四";
    row["视频引用人物参考图"] = "张三";
    row["图片引用物品参考图"] = "灯笼";
    row["首帧图片提示词"] = "客厅内，所有物体及人物必须符合现实世界的大小比例";
    row["视频提示词"] = "视频从首帧图片开始，镜头缓推";
    row["台词"] = "张三（对白|愤怒）：'站住'|'Stop'";
    row["情绪功能"] = "开头钩子";
    return row;
}

inline Json valid_split_table(int episode, int rows)
{
    Json table = Json::array();
    for (int i = 1; i <= rows; ++i)
        table.push_back(valid_split_row(episode, i));
    return table;
}

// The resource reply of a split: the two characters, the prop and the scene
// the valid rows name.
inline Json resource_reply()
{
    return Json{
        {"add",
         {{"characters", Json::array({Json{{"name", "张三"}, {"image_prompt", "青年男子"}},
                                      Json{{"name", "李四"}, {"image_prompt", "中年男子"}}})},
          {"scenes",
           Json::array({Json{{"scene_name", "客厅"}, {"camera_setups", Json::array({Json{{"shot_id", "S1-A"}}})}}})},
          {"props", Json::array({Json{{"prop_name", "灯笼"}}})}}},
        {"remove", Json::object()},
        {"update", Json::object()}};
}

// Writes a small picture and returns its path.
inline QString write_picture(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage picture(16, 12, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.save(path);
    return path;
}

class SplitTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        name_sim_in_settings();
        write_rule_files();
    }
    void TearDown() override
    {
        clear_gateway_key();
        QFile::remove(get_config_path());
        SimTest::TearDown();
    }

    static void write_rule_files()
    {
        for (const KnowledgeType& type : KNOWLEDGE_TYPES())
            write_text(get_knowledge_path(type.kind), QStringLiteral("# %1\n规则正文").arg(type.label));
    }

    // A screenplay in the test folder.
    QString write_script(const QString& name = QStringLiteral("第1集.md"),
                         const QString& text = QStringLiteral("# 第 1 集\n\n李四推门而入。\n张三：站住！"))
    {
        const QString path = dir.file(name);
        write_text(path, text);
        return path;
    }

    std::vector<Json> chat_bodies() const
    {
        std::vector<Json> out;
        for (const auto& r : sim.requests_to("POST", "/v1/chat/completions"))
            out.push_back(r.json);
        return out;
    }
    static QString system_message(const Json& body) { return qstr(body["messages"][0]["content"].get<std::string>()); }
    static QString user_message(const Json& body)
    {
        return qstr(body["messages"][1]["content"][0]["text"].get<std::string>());
    }
};

}  // namespace cq::test
