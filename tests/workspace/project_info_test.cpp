// The rules behind the project info dialog: starting values with their
// fallbacks, the absolute form of a row, change detection and the write
// into the project and the two documents.
#include "workspace/project_info.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using cq::Json;

// The project's own value wins, and an empty one counts as not set. The rules then come from the
// prop document before the scene document, so the second case gives "物品规则" although both have
// rules. Either document may be null, and with nothing to fall back on the fields are empty.
TEST(ProjectInfoTest, RulesAndEraFallBackToTheDocuments)
{
    const Json scene = {{"era", "宋代"}, {"global_rules", "场景规则"}, {"scenes", Json::array()}};
    const Json prop = {{"global_rules", "物品规则"}, {"props", Json::array()}};
    struct Case {
        Json project;
        const Json* scene;
        const Json* prop;
        QString rules;
        QString era;
    } cases[] = {
        {Json{{"global_rules", "项目规则"}, {"era", "唐代"}}, &scene, &prop, "项目规则", "唐代"},
        {Json{{"global_rules", ""}}, &scene, &prop, "物品规则", "宋代"},
        {Json::object(), &scene, nullptr, "场景规则", "宋代"},
        {Json::object(), nullptr, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.project.dump());
        const cq::ProjectInfoFields fields = cq::initial_project_info(c.project, c.scene, c.prop);
        EXPECT_EQ(fields.global_rules, c.rules);
        EXPECT_EQ(fields.era, c.era);
    }
}

TEST(ProjectInfoTest, RowsAreAbsoluteAndChangesAreComparedAsText)
{
    // Blanks around a row are trimmed before it is joined to the base folder. An already absolute
    // path ignores that folder but is still cleaned, so "/q/.." disappears, and a blank row stays
    // empty instead of becoming the folder itself.
    EXPECT_EQ(cq::absolute_project_file(QStringLiteral(" 剧本.md "), QStringLiteral("/p")),
              QStringLiteral("/p/剧本.md"));
    EXPECT_EQ(cq::absolute_project_file(QStringLiteral("/q/../a.json"), QStringLiteral("/p")),
              QStringLiteral("/a.json"));
    EXPECT_EQ(cq::absolute_project_file(QStringLiteral("  "), QStringLiteral("/p")), QString());
    // A project that has no file yet uses the home folder as its base.
    EXPECT_EQ(cq::project_base_folder(QString()), QDir::homePath());
    EXPECT_EQ(cq::project_base_folder(QStringLiteral("/p/a.aiproj")), QStringLiteral("/p"));

    const Json files = {{"storyboard", "/p/分镜.json"}, {"scene", "/p/场景.json"}, {"script", "剧本.md"}};
    const QMap<QString, QString> rows = {{"storyboard", "/p/分镜.json"},
                                         {"scene", "/p/新场景.json"},
                                         {"character", ""},
                                         {"prop", "/p/物品.json"},
                                         {"script", "/p/剧本.md"}};
    // An absent key counts as empty; a relative path differs from its absolute form.
    EXPECT_EQ(cq::changed_project_files(files, rows), QStringList({"scene", "prop", "script"}));
}

// Saving merges into what is there: the custom key and the scenes and props lists must survive.
TEST(ProjectInfoTest, SavedValuesGoIntoTheProjectAndBothDocuments)
{
    Json project = {{"project_name", "旧"}, {"custom", 1}};
    Json scene = {{"scenes", Json::array()}};
    Json prop = {{"props", Json::array()}};
    // The blanks are deliberate. The name, the era and the voice are trimmed on saving, but the
    // rules keep their leading newlines and trailing space.
    const cq::ProjectInfoFields fields{QStringLiteral(" 新名 "), QStringLiteral("\n\n规则 "), QStringLiteral(" 民国 "),
                                       QStringLiteral(" male-qn-qingse "), QString()};
    QMap<QString, QString> rows;
    // Takes the keys from the program's own label list, so a new kind of file would also show up
    // in the expected project below.
    for (const cq::ProjectFileLabel& entry : cq::FILE_LABELS())
        rows.insert(entry.key, QStringLiteral("/p/") + entry.key);
    cq::apply_project_info(project, &scene, &prop, fields, rows);
    EXPECT_EQ(project, (Json{{"project_name", "新名"},
                             {"custom", 1},
                             {"global_rules", "\n\n规则 "},
                             {"era", "民国"},
                             {"narration_voice_ch", "male-qn-qingse"},
                             {"narration_voice_en", ""},
                             {"files",
                              {{"storyboard", "/p/storyboard"},
                               {"scene", "/p/scene"},
                               {"character", "/p/character"},
                               {"prop", "/p/prop"},
                               {"script", "/p/script"}}}}));
    // The scene document receives the era and the rules, the prop document the rules alone.
    EXPECT_EQ(scene, (Json{{"scenes", Json::array()}, {"era", "民国"}, {"global_rules", "\n\n规则 "}}));
    EXPECT_EQ(prop, (Json{{"props", Json::array()}, {"global_rules", "\n\n规则 "}}));
}

}  // namespace
