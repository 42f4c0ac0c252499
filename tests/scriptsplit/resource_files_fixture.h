// A small project of resource files for the organisation and reanalysis
// tests: a scene file (object form, an extra top-level key), a character
// file (bare array) and a prop file (object form), a storyboard table and a
// screenplay that mention some of them.
#pragma once

#include "data/json_values.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

namespace cq::test {

// 书房 and 码头 leave out fields that 客厅 has. S1-A and S3-A apply to the two rows of sample_rows(),
// S1-B to none, and S2-A to 9-9, which is no row there.
inline Json sample_scenes()
{
    return Json::parse(R"({"era": "民国", "scenes": [
        {"scene_name": "客厅", "era": "民国", "design_style": "旧式", "color_palette": "暖黄",
         "whole_view_img_file_path": "D:/k.jpg", "camera_setups": [
            {"shot_id": "S1-A", "shot_type": "全景", "applicable_to": ["1-1"], "prompt": "客厅全景", "img_file_path": "D:/a.jpg"},
            {"shot_id": "S1-B", "shot_type": "近景", "applicable_to": [], "prompt": "客厅近景"}]},
        {"scene_name": "书房", "era": "民国", "camera_setups": [
            {"shot_id": "S2-A", "applicable_to": ["9-9"], "prompt": "书房"}]},
        {"scene_name": "码头", "camera_setups": [
            {"shot_id": "S3-A", "applicable_to": ["1-2"], "prompt": "码头"}]}]})");
}

// 张三（少年） is written with full-width brackets. 李四 holds empty strings where 王五 lacks the keys
// altogether, and neither the rows nor the script mention 王五.
inline Json sample_characters()
{
    return Json::parse(R"([
        {"name": "张三（少年）", "image_prompt": "少年张三", "background": "学生", "personality": "倔强",
         "img_file_path": "D:/z.jpg", "voice_characteristics": "清亮"},
        {"name": "李四", "image_prompt": "李四", "background": "", "personality": ""},
        {"name": "王五", "image_prompt": "王五"}])");
}

// Row 1-1 and the script mention 灯笼; nothing mentions 铜镜, which makes it the unused prop.
inline Json sample_props()
{
    return Json::parse(R"({"project": "p", "props": [
        {"prop_name": "灯笼", "usage": "照明", "prompt": "红灯笼", "img_file_path": "D:/l.jpg"},
        {"prop_name": "铜镜", "prompt": "铜镜"}]})");
}

// Row 1-1 gives its scene as name, colon and path, and row 1-2 as a bare name. The path parses to
// D:\k.jpg, while sample_scenes() spells it D:/k.jpg.
inline Json sample_rows()
{
    return Json::parse(R"([
        {"分镜号": "1-1", "对应剧本章节号": "1", "引用场景参考图": "客厅:D:\\k.jpg",
         "图片引用人物参考图": "张三（少年）", "图片引用物品参考图": "灯笼", "对应剧本原文": "张三提着灯笼走进客厅",
         "首帧图片提示词": "少年提灯笼"},
        {"分镜号": "1-2", "对应剧本章节号": "2", "引用场景参考图": "码头", "视频引用人物参考图": "李四",
         "对应剧本原文": "李四在码头等船", "首帧图片提示词": "码头清晨"}])");
}

inline QString sample_script()
{
    return QString::fromUtf8("# 第一集\n张三提着灯笼走进客厅。\n\n李四在码头等船。\n");
}

class ResourceFiles : public ::testing::Test {
protected:
    // Each test gets its own files on disk, so it may rewrite or break them without touching
    // another test.
    void SetUp() override
    {
        scene = dir.file(u("场景资源.json"));
        character = dir.file(u("人物资源.json"));
        prop = dir.file(u("物品资源.json"));
        write_json_file(scene, sample_scenes());
        write_json_file(character, sample_characters());
        write_json_file(prop, sample_props());
    }

    TempDir dir;
    QString scene, character, prop;
};

}  // namespace cq::test
