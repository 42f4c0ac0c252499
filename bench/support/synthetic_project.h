// A synthetic project of any size for the benchmarks: a storyboard of N shots
// with Chinese story text, image and video prompts, dialogue lines with
// their English lines, character and prop references, media paths and
// reference images, plus matching scene, character and prop files, the
// screenplay the shots were cut from and the project file. The same seed
// gives the same files.
//
// The screenplay has a "### 1-1 · 场景名" chapter per SHOTS_PER_CHAPTER
// shots and one paragraph of about 100 characters per shot: about 200,000
// characters for 2,000 shots. A shot's `org_story_part` is its paragraph and
// the next one of its chapter (about 200 characters), so it is found in the
// screenplay as written. The shots of a chapter play in its scene, and the
// scene set-ups name those chapters in `applicable_to`.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <functional>

namespace cq::bench {

constexpr int SHOTS_PER_CHAPTER = 20;

struct SyntheticProjectSize {
    int shots = 2000;
    int scenes = 40;  // each with 3 to 6 camera set-ups
    int characters = 24;
    int props = 60;
    unsigned seed = 20260314;
};

// Records whose media paths point into `folder` (the files are not created).
Json synthetic_shots(const SyntheticProjectSize& desc, const QString& folder);  // a bare array
Json synthetic_scene_document(const SyntheticProjectSize& desc,
                              const QString& folder);  // {"project", "era", "global_rules", "scenes"}
Json synthetic_characters(const SyntheticProjectSize& desc, const QString& folder);  // a bare array
Json synthetic_prop_document(const SyntheticProjectSize& desc,
                             const QString& folder);             // {"project", "global_rules", "props"}
QString synthetic_screenplay(const SyntheticProjectSize& desc);  // Markdown

struct SyntheticProject {
    QString project_file;  // {folder}/合成项目.aiproj
    QString storyboard;    // {folder}/合成项目_分镜.json (a bare array)
    QString scene;         // {folder}/资料文件/场景资源.json
    QString character;     // {folder}/资料文件/人物资源.json (a bare array)
    QString prop;          // {folder}/资料文件/物品资源.json
    QString script;        // {folder}/剧本.md
};

// A job list of `tasks` picture and video jobs (every third a video) for the
// shots of the storyboard at `storyboard` (`shots` of them, in turn), each
// in the status `status_of` gives its position.
Json synthetic_task_list(int tasks, int shots, const QString& storyboard,
                         const std::function<const char*(int)>& status_of);

// Writes the project file, the four data files and the screenplay into `folder`.
SyntheticProject write_synthetic_project(const QString& folder, const SyntheticProjectSize& desc = {});

// Puts a real file at every picture (.jpg) and video (.mp4) path the
// storyboard names inside `folder`: one 1920 x 1080 JPEG and one short MP4,
// linked under every name (each decodes as a file of its own). Returns the
// number of paths filled.
int write_synthetic_media(const SyntheticProject& project, const QString& folder);

}  // namespace cq::bench
