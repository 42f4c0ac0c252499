// What the main window uses of the script tools: the screenplay splitting,
// the resource organisation and reanalysis, the resource merge and the LLM
// storyboard rewrite. Each is a modeless dialog the window opens through its
// dialog manager; the classes here are what the window sees of them (the
// result signal or attribute it reads). The tools come with the script tools
// themselves; until then the placeholder service offers none and the window
// says the feature is not there yet.
//
// Prefills and results are JSON maps:
//  - split prefill {script, scene, character, prop}; `split_finished` carries
//    {script_path, excel_path, json_path, scene_path, character_path,
//    prop_path, shot_count, ref_warnings, rows}, after the files are written;
//  - organisation and reanalysis prefill {script, storyboard, scene,
//    character, prop}; `resources_filled` / `resources_updated` carry
//    {scene_path, character_path, prop_path, counts {...}}, after the files
//    are written.
// An empty prefill means no project is open.
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"
#include "ui/user_prompts.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace cq {

class UserPrompts;

// The screenplay splitting tool, deleted on close.
class ScriptSplitDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
signals:
    // On the GUI thread, once the user accepted the split and its files are written.
    void split_finished(const cq::Json& payload);
};

// The resource organisation tool, deleted on close.
class ResourceFillDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
signals:
    // After the ticked changes were written to the resource files.
    void resources_filled(const cq::Json& payload);
};

// The resource reanalysis tool, deleted on close.
class ResourceReanalyzeDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
signals:
    // After the updates were written; `counts` holds characters, scenes,
    // camera_setups and props.
    void resources_updated(const cq::Json& payload);
};

// One open resource document handed to the merge tool, which edits it in place.
struct MergeKindInput {
    QString kind;  // "character", "prop" or "scene"
    std::shared_ptr<Json> document;
    QString path;
};

// Asks for a picture for the merge: (kind, current path, default name,
// on_selected); `on_selected` receives the chosen path alone (empty: none).
using MergeImageCallback =
    std::function<void(const QString& kind, const QString& current_path, const QString& default_name,
                       std::function<void(const QString&)> on_selected)>;

// The resource merge tool: emits `accepted` when the user presses "完成".
class ResourceMergeDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // The kinds whose documents the tool changed.
    virtual QStringList changed_kinds() const = 0;
};

// The LLM storyboard rewrite: modeless, deleted on close. It works on its own
// copy of the shots, changes no file, and emits `accepted` once the user has
// confirmed a successful rewrite.
class StoryboardLLMEditDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // The rewritten shots of the last successful run; empty before one.
    virtual Json result_shots() const = 0;
};

// Tells whoever holds documents (the main window) which files a tool has
// written, as soon as it has and whether or not the user takes the tool's
// result, so a file open in the window is read again instead of being
// saved over later. GUI thread; workers reach it through queued signals.
class ToolFileReports : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void report(const QStringList& paths)
    {
        if (!paths.isEmpty())
            emit files_written(paths);
    }
signals:
    void files_written(const QStringList& paths);
};

// Builds the tools; each answers nullptr when the tool is not available.
class ScriptToolsService {
public:
    virtual ~ScriptToolsService() = default;
    // Every file written by the tools this service builds (and by the tools
    // they open in turn); lives as long as the service.
    ToolFileReports& file_reports() { return file_reports_; }
    // Which storyboard file the window has open now ("" for none), so a tool
    // about to write over it says so before it writes.
    void set_open_storyboard(std::function<QString()> open_storyboard)
    {
        open_storyboard_ = std::move(open_storyboard);
    }
    const std::function<QString()>& open_storyboard() const { return open_storyboard_; }
    virtual ScriptSplitDialog* create_script_split_dialog(const Json& prefill, QWidget* parent) = 0;
    virtual ResourceFillDialog* create_resource_fill_dialog(const Json& prefill, QWidget* parent) = 0;
    virtual ResourceReanalyzeDialog* create_resource_reanalyze_dialog(const Json& prefill, QWidget* parent) = 0;
    // `kind_datas` in the order character, prop, scene; `default_kind` is one of them.
    virtual ResourceMergeDialog* create_resource_merge_dialog(std::vector<MergeKindInput> kind_datas,
                                                              const QString& default_kind, QWidget* parent,
                                                              MergeImageCallback select_image) = 0;
    // A new rewrite dialog for `shots` of the storyboard at `storyboard_path`
    // (shown by the dialog only).
    virtual StoryboardLLMEditDialog* create_storyboard_llm_edit_dialog(const Json& shots,
                                                                       const QString& storyboard_path,
                                                                       QWidget* parent) = 0;

private:
    ToolFileReports file_reports_;
    std::function<QString()> open_storyboard_;
};

// Offers no tool: the window then says the feature is not there yet.
std::unique_ptr<ScriptToolsService> make_placeholder_script_tools();
// The tools that exist (the others answer nullptr); their boxes and file
// dialogs go through `prompts` (the widget boxes when empty).
std::unique_ptr<ScriptToolsService> make_script_tools(std::shared_ptr<UserPrompts> prompts = {});

}  // namespace cq
