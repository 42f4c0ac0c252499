// A main window with fake neighbours and a temporary folder, for the tests
// of the open documents: writing and reading data files, the prompts the
// window asked, and small storyboards.
#pragma once

#include "app/main_window.h"
#include "data/app_paths.h"
#include "data/json_text.h"
#include "fake_window_services.h"
#include "support/test_utils.h"

#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace cq::test {

inline QSettings settings_store_a()
{
    return QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow"));
}

// A shot with the fields a copy must keep.
inline Json sample_shot(const std::string& id, const std::string& prompt)
{
    return Json{{"storyboard", id},
                {"scene_name", "客厅"},
                {"img_prompt", prompt},
                {"img_file_path", "/p/首帧图片/" + id + ".jpg"},
                {"ve_speech_list", Json::array({Json{{"speaker", "林晚秋"}, {"ch_speech", "你来了。"}}})},
                {"custom_key", Json{{"nested", 1.0}}}};
}

// n shots "1-01", "1-02" … as a bare array.
inline Json sample_shots(int n)
{
    Json shots = Json::array();
    for (int i = 1; i <= n; ++i) {
        const std::string id = (i < 10 ? "1-0" : "1-") + std::to_string(i);
        shots.push_back(sample_shot(id, "提示词" + std::to_string(i)));
    }
    return shots;
}

class DocumentWindowTest : public ::testing::Test {
protected:
    void SetUp() override { settings_store_a().clear(); }
    void TearDown() override { set_clock_hooks({}); }

    std::unique_ptr<MainWindow> make_window()
    {
        FakeSetup setup;
        setup.settings["mintway_api_key"] = "sk-test";
        auto w = std::make_unique<MainWindow>(fakes_.make(setup));
        log().clear();
        return w;
    }
    QStringList& log() { return *fakes_.log; }
    FakePrompts& prompts() { return *fakes_.prompts; }
    // The prompts asked since the log was last cleared.
    QStringList prompt_lines() const
    {
        QStringList lines;
        for (const QString& line : *fakes_.log) {
            if (line.startsWith(QLatin1String("prompt.")))
                lines.append(line);
        }
        return lines;
    }

    QString write_json(const QString& name, const Json& value)
    {
        const QString path = dir_.file(name);
        write_json_file(path, value);
        return path;
    }
    static Json read_json(const QString& path) { return read_json_file(path); }

    // A project in folder `name` with the four data files beside it, named
    // relative to the project file, and an unknown top-level key.
    QString write_project(const QString& name, int shots, bool with_props = true)
    {
        QDir(dir_.path()).mkpath(name);
        const QString folder = name + QLatin1Char('/');
        write_json(folder + QStringLiteral("分镜.json"), sample_shots(shots));
        write_json(folder + QStringLiteral("场景资源.json"),
                   Json{{"project", ""},
                        {"scenes", Json::array({Json{{"scene_name", "客厅"}}, Json{{"scene_name", "街道"}}})}});
        write_json(folder + QStringLiteral("人物资源.json"), Json::array({Json{{"name", "林晚秋"}}}));
        // Without props the prop file is named but missing (an empty path would be asked for).
        const Json files = {{"storyboard", "分镜.json"},
                            {"scene", "场景资源.json"},
                            {"character", "人物资源.json"},
                            {"prop", "物品资源.json"},
                            {"script", "剧本.md"}};
        if (with_props)
            write_json(folder + QStringLiteral("物品资源.json"),
                       Json{{"props", Json::array({Json{{"prop_name", "怀表"}}, Json{{"prop_name", "雨伞"}}})}});
        return write_json(folder + name + QStringLiteral(".aiproj"),
                          Json{{"project_name", name.toStdString()}, {"files", files}, {"custom", {{"kept", true}}}});
    }

    // Freezes the clock at a second of 2026-03-04.
    static void freeze_clock(int second)
    {
        const auto point = Clock::time_point(std::chrono::seconds(1772614800 + second));
        set_clock_hooks({[point] { return point; }, {}});
    }

    TempDir dir_;
    FakeServices fakes_;
};

}  // namespace cq::test
