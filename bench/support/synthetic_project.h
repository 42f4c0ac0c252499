// A synthetic project of any size for the benchmarks: a storyboard of N shots
// with Chinese story text, image and video prompts, dialogue lines with
// their English lines, character and prop references, media paths and
// reference images, plus matching scene, character and prop files and the
// project file. The same seed gives the same files.
#pragma once

#include "data/json_values.h"

#include <QString>

namespace cq::bench {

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
                             const QString& folder);  // {"project", "global_rules", "props"}

struct SyntheticProject {
    QString project_file;  // {folder}/合成项目.aiproj
    QString storyboard;    // {folder}/合成项目_分镜.json (a bare array)
    QString scene;         // {folder}/资料文件/场景资源.json
    QString character;     // {folder}/资料文件/人物资源.json (a bare array)
    QString prop;          // {folder}/资料文件/物品资源.json
};

// Writes the project file and the four data files into `folder`.
SyntheticProject write_synthetic_project(const QString& folder, const SyntheticProjectSize& desc = {});

}  // namespace cq::bench
