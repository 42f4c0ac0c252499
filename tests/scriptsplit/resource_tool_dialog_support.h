// What the organisation and reanalysis dialog tests share: the stand-in
// gateway named in the settings with a key, the sample resource files with a
// screenplay, a storyboard and the knowledge files, the boxes answered by
// the fake prompts, and finding tree nodes by their texts.
#pragma once

#include "data/knowledge_base.h"
#include "data/path_utils.h"
#include "resource_files_fixture.h"
#include "support/account_test_support.h"

#include <QTreeWidget>

namespace cq::test {

class ResourceToolDialogTest : public AccountSimTest {
protected:
    void SetUp() override
    {
        AccountSimTest::SetUp();
        scene = dir.file(u("场景资源.json"));
        character = dir.file(u("人物资源.json"));
        prop = dir.file(u("物品资源.json"));
        script = dir.file(u("剧本.md"));
        storyboard = dir.file(u("分镜.json"));
        write_json_file(scene, sample_scenes());
        write_json_file(character, sample_characters());
        write_json_file(prop, sample_props());
        write_text(script, sample_script());
        write_json_file(storyboard, Json::parse(R"([
            {"storyboard": "1-1", "scene_name": "客厅", "img_role_list": [{"role_name": "张三（少年）"}],
             "img_prop_list": [{"prop_name": "灯笼"}], "org_story_part": "张三提着灯笼走进客厅"},
            {"storyboard": "1-2", "scene_name": "码头", "video_role_list": [{"role_name": "李四"}]}])"));
        for (const QString& kind : {u("resource_extract_rules"), u("prompt_rules_character_scene_prop"),
                                    u("prompt_rules_image"), u("prompt_rules_video")})
            write_text(get_knowledge_path(kind), kind + u(" 的规则"));
    }

    Json prefill() const
    {
        return Json{{"script", ss(script)},
                    {"storyboard", ss(storyboard)},
                    {"scene", ss(scene)},
                    {"character", ss(character)},
                    {"prop", ss(prop)}};
    }

    QString scene, character, prop, script, storyboard;
};

// The node reached from the top through children whose name starts with
// each text in turn; null when one is missing.
inline QTreeWidgetItem* tree_node(QTreeWidget* tree, const QStringList& path)
{
    QTreeWidgetItem* node = nullptr;
    for (const QString& text : path) {
        const int count = node ? node->childCount() : tree->topLevelItemCount();
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* child = node ? node->child(i) : tree->topLevelItem(i);
            if (child->text(0).startsWith(text))
                next = child;
        }
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

// "{name} | {status} | {note} | {tick}" of every node below `node`, depth
// first, indented by two spaces per level; tick is x, -, or blank, with
// "(off)" for a node the user cannot tick.
inline QStringList tree_lines(const QTreeWidgetItem* node, int depth = 0)
{
    QStringList lines;
    for (int i = 0; i < node->childCount(); ++i) {
        const QTreeWidgetItem* child = node->child(i);
        const Qt::CheckState state = child->checkState(0);
        const QString tick = state == Qt::Checked ? u("x") : state == Qt::PartiallyChecked ? u("-") : u(" ");
        const bool off = !(child->flags() & Qt::ItemIsEnabled) || !(child->flags() & Qt::ItemIsUserCheckable);
        lines << QString(depth * 2, QLatin1Char(' ')) +
                     QStringLiteral("%1 | %2 | %3 | %4%5")
                         .arg(child->text(0), child->text(1), child->text(2), tick, off ? u("(off)") : QString());
        lines << tree_lines(child, depth + 1);
    }
    return lines;
}

inline QStringList tree_lines(QTreeWidget* tree)
{
    return tree_lines(tree->invisibleRootItem());
}

}  // namespace cq::test
