// One screenplay split: the screenplay and the rule texts to an LLM, the
// table it answers checked and repaired (up to three repair calls), the
// scene, character and prop files completed from a second call (adding
// only), then the storyboard spreadsheet and the storyboard JSON written.
//
// Run options (a JSON object; the worker keeps its own copy):
//   script_path, episode (1..999), provider, model, api_key, base_url,
//   use_proxy (true when absent), scene_path, character_path, prop_path
//   (existing files), excel_path, json_path (the outputs asked for),
//   feedback (a resplit's scorer feedback, or "").
// The success payload (`SplitResult`): script_path, excel_path and
// json_path (the files actually written, maybe with a "_N" suffix),
// scene_path, character_path, prop_path, shot_count, ref_warnings, rows.
// A failure payload is {error}.
//
// Reference cells keep a picture path only when the resource files hold
// that picture: an LLM may write any path there, and whatever a reference
// names is later uploaded with the generation jobs.
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"
#include "scriptsplit/storyboard_table.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>

namespace cq {

// Seconds each chat call of a split may take, and the repair calls at most.
inline constexpr double SPLIT_CHAT_TIMEOUT = 600;
inline constexpr int SPLIT_MAX_REPAIRS = 3;

class ScriptSplitWorker : public QThread {
    Q_OBJECT
public:
    explicit ScriptSplitWorker(Json options, QObject* parent = nullptr);

    // The run stops at its next check (before each chat call, before the
    // resource merge, before each output file) and emits nothing more.
    void cancel() { cancelled_ = true; }
    bool is_cancelled() const { return cancelled_.load(); }

    // The whole run in the calling thread: the success payload, a failure
    // payload {error}, or nothing when it was cancelled.
    std::optional<Json> execute();

signals:
    // One line for the run log.
    void progress(const QString& line);
    // Once, at the end of a run that was not cancelled.
    void split_done(bool ok, const cq::Json& payload);
    // Files the run has written (or may have, after a failed write), as soon
    // as it has, whether or not the run ends well.
    void files_written(const QStringList& paths);

protected:
    void run() override;

private:
    class Run;
    Json options_;
    std::atomic_bool cancelled_{false};
};

// The three resource paths of a run: each given one as it is, else, beside
// the screenplay, 资料文件/场景资料/场景资源.json, 资料文件/人物资料/人物资源.json
// or 资料文件/物品资料/物品资源.json, created empty when missing (logged as
// "已自动创建: {path}"). Throws when a file cannot be created.
struct ResourcePaths {
    QString scene;
    QString character;
    QString prop;
};
ResourcePaths ensure_resource_files(const QString& script_path, const QString& scene_path,
                                    const QString& character_path, const QString& prop_path,
                                    const std::function<void(const QString&)>& log = {});

// The character `name`s, prop `prop_name`s and scene `scene_name`s of the
// options' resource files; an unreadable file gives an empty set.
struct ResourceNames {
    storyboard_table::NameSet characters;
    storyboard_table::NameSet props;
    storyboard_table::NameSet scenes;
};
ResourceNames _load_resource_names(const Json& options);

// The screenplay as text: strict UTF-8, a byte-order mark dropped, line ends
// as LF. Throws with a Chinese text.
QString read_screenplay(const QString& path);

}  // namespace cq
