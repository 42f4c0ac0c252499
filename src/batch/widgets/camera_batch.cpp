/*
 * Submits one image job for each camera set-up of the scenes that already have a whole view
 * picture. start_camera_batch gathers the set-ups and opens the options dialog; its acceptance
 * leads to on_accepted, which builds a prompt per set-up and passes a worker thread to
 * _run_batch_worker. The worker's signals come back to the GUI thread, where they move the
 * progress window, write used prompts into the open document and finally reach end_of_run, which
 * commits, reports and tells the user. A list of running workers, shared by the functions here,
 * lets cancel_camera_batches stop them all.
 */
#include "batch/widgets/camera_batch.h"

#include "batch/scene_camera_batch_worker.h"
#include "data/crash_guard.h"
#include "data/generation_settings.h"
#include "data/path_utils.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"
#include "host/view_host.h"
#include "ui/dialog_manager.h"
#include "ui/user_prompts.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>

#include <algorithm>
#include <vector>

namespace cq {
namespace {

namespace gt = generation_tasks;

const QString TITLE = QStringLiteral("批量生成机位图");
const QString TIP = QStringLiteral("提示");

// Neither pointer owns by itself: the finished handler or cancel_camera_batches frees both
// objects. The window is a QPointer because it can be gone before the worker is, and then reads as
// null.
struct RunningBatch {
    SceneCameraBatchWorker* worker = nullptr;
    QPointer<QProgressDialog> window;
};

// Runs started and not yet ended (GUI thread only).
std::vector<RunningBatch>& running()
{
    static std::vector<RunningBatch> runs;
    return runs;
}

// Does nothing when the worker is no longer listed, as remove_if then returns the end and an empty
// range is erased.
void forget(SceneCameraBatchWorker* worker)
{
    auto& runs = running();
    runs.erase(std::remove_if(runs.begin(), runs.end(), [worker](const RunningBatch& r) { return r.worker == worker; }),
               runs.end());
}

// The set-up at these positions of `document` while it is the open scene
// document and the set-up is still the one named by `identity`.
Json* live_camera(ViewHost& host, const std::shared_ptr<Json>& document, int scene_index, int camera_index,
                  const Json& identity)
{
    // The comparison is by document object, so a scene file that was closed or replaced since the
    // run began gives nullptr and its old contents are left alone.
    if (!document || !host.workspace().is_open(KIND_SCENE, document))
        return nullptr;
    // Positions are not followed through inserts or moves. If a scene is inserted before scene 2,
    // index 2 now holds another scene, the name check fails and the caller gets nullptr instead of
    // the wrong record.
    Json* scene = document_record(document.get(), KIND_SCENE, scene_index);
    if (!scene || !scene->is_object() || !gt::identity_matches(*scene, identity, "scene_name"))
        return nullptr;
    // The key is looked up first because [] on a non-const object would add a missing
    // camera_setups to the user's document.
    Json* setups = json_find(*scene, "camera_setups") ? &(*scene)["camera_setups"] : nullptr;
    if (!setups || !setups->is_array() || camera_index < 0 || camera_index >= static_cast<int>(setups->size()))
        return nullptr;
    // The returned pointer reaches into the live list, so it has to be used at once and not kept
    // across a change to the document.
    Json& setup = (*setups)[static_cast<size_t>(camera_index)];
    return setup.is_object() && gt::identity_matches(setup, identity, "shot_id") ? &setup : nullptr;
}

std::vector<CameraBatchItem> camera_items(const Json* scenes)
{
    std::vector<CameraBatchItem> items;
    if (!scenes || !scenes->is_array())
        return items;
    // The indexes kept are positions in the full lists, not counts of accepted entries, because
    // live_camera looks the records up by them. With scene 0 lacking a picture and scene 1 holding
    // two set-ups, the items are (1,0) and (1,1).
    for (size_t s = 0; s < scenes->size(); ++s) {
        const Json& scene = (*scenes)[s];
        if (!scene.is_object() || !is_file_path_valid(json_str(scene, "whole_view_img_file_path")))
            continue;
        const Json* setups = json_find(scene, "camera_setups");
        if (!setups || !setups->is_array())
            continue;
        for (size_t c = 0; c < setups->size(); ++c) {
            if ((*setups)[c].is_object())
                items.push_back({static_cast<int>(s), scene, static_cast<int>(c), (*setups)[c]});
        }
    }
    return items;
}

// Runs once the dialog is accepted. The prompts, the identities and the worker's items all follow
// the order of `items`, so a position reported by the worker can be used as an index into
// identities.
void on_accepted(ViewHost& host, const std::vector<CameraBatchItem>& items, const std::shared_ptr<Json>& document,
                 const QString& scene_file, const Json& settings, const Json& chosen, const CameraBatchSetup& setup)
{
    // Every set-up is sent with its own prompt; the dialog's text stands for
    // the first one it was built for.
    const QString text = json_str(chosen, "prompt");
    Json prompts = Json::object();
    std::vector<Json> identities;
    for (size_t i = 0; i < items.size(); ++i) {
        const CameraBatchItem& item = items[i];
        // A dialog text of nothing but white space counts as no text, and the first set-up then
        // gets a built prompt like the others.
        const QString prompt = i == 0 && !trim_unicode(text).isEmpty()
                                   ? text
                                   : build_camera_image_prompt(item.scene, item.camera, settings);
        // The key joins both positions with a comma: scene 2, set-up 0 is stored under "2,0".
        prompts[ss(QStringLiteral("%1,%2").arg(item.scene_index).arg(item.camera_index))] = ss(prompt);
        identities.push_back(gt::camera_identity(item.scene, item.camera));
    }
    Json options = chosen;
    options["prompts"] = std::move(prompts);

    auto* worker = new SceneCameraBatchWorker(items, options, settings, scene_file);
    // Prompts reach the live set-ups before the end handler saves them.
    QObject::connect(
        worker, &SceneCameraBatchWorker::prompt_used, worker,
        [&host, document, identities](int position, int scene_index, int camera_index, const QString& prompt) {
            guarded_call(QStringLiteral("批量机位图提示词"), [&] {
                if (position < 0 || position >= static_cast<int>(identities.size()))
                    return;
                // The set-up is looked up afresh for each prompt, since the user can edit or close
                // the document while the worker runs. When it no longer matches, the prompt is
                // dropped. Writing here changes memory only; the commit comes in end_of_run.
                if (Json* record = live_camera(host, document, scene_index, camera_index,
                                               identities[static_cast<size_t>(position)]))
                    (*record)["final_camera_prompt"] = ss(prompt);
            });
        });
    // The pictures' folder sits beside the scene file: for /work/scene.json it is /work/场景机位图.
    const QString folder = QDir(QFileInfo(scene_file).absolutePath()).filePath(QStringLiteral("场景机位图"));
    _run_batch_worker(host, worker, static_cast<int>(items.size()), TITLE, QStringLiteral("scene_camera"), folder,
                      document, setup);
}

// Handles a run that went through to its end; a cancelled run only has its window closed. The
// worker must still exist here, because its results and settings are read for the report.
void end_of_run(ViewHost& host, SceneCameraBatchWorker* worker, QPointer<QProgressDialog> window, int success,
                int total, const QString& title, const QString& batch_type, const QString& output_folder,
                const std::shared_ptr<Json>& document, const CameraBatchSetup& setup)
{
    if (window) {
        // Closing reports a cancel; the run is over, there is nothing to stop.
        QObject::disconnect(window, &QProgressDialog::canceled, nullptr, nullptr);
        window->close();
    }
    // The prompts written during the run are committed only into the scene
    // document the run was started on, while it is still the open one.
    Workspace& ws = host.workspace();
    // The whole list is committed, as prompts may have gone into any scene: with 3 records the
    // range is 0 to 2. The count is tested first so that an emptied list does not ask for a last
    // index of -1.
    if (document && ws.is_open(KIND_SCENE, document) && ws.record_count(KIND_SCENE) > 0)
        ws.commit(KIND_SCENE, 0, ws.record_count(KIND_SCENE) - 1);

    std::optional<QString> report;
    if (!output_folder.isEmpty()) {
        // The skipped count is taken from the per-item summary, while success and total are the
        // numbers the worker sent with its signal.
        const std::vector<BatchReportItem> summary = _build_submit_items_summary(worker->item_results());
        const int skipped =
            static_cast<int>(std::count_if(summary.begin(), summary.end(), [](const BatchReportItem& i) {
                return i.status == QLatin1String("skipped");
            }));
        report =
            _save_batch_report(batch_type, title, output_folder, worker->settings(), summary, success, total, skipped);
    }
    // Called without a report too, and then receives an empty optional.
    if (setup.on_report)
        setup.on_report(report);

    QWidget* parent = host.host_widget();
    // Three outcomes are told apart: 2 of 5 submitted gives the completion text, 0 of 5 the text
    // with possible reasons, and 0 of 0 says there was nothing to submit.
    if (success > 0) {
        host.prompts().information(
            parent, QStringLiteral("批量提交完成"),
            QStringLiteral("已成功提交 %1/%2 个生成任务。\n任务将在后台轮询，完成后自动下载并更新 JSON。")
                .arg(success)
                .arg(total));
    } else if (total > 0) {
        host.prompts().information(
            parent, TIP,
            QStringLiteral("共选择 %1 项，但均未成功提交。\n可能原因：所选项均已存在生成中的任务，或提交失败。")
                .arg(total));
    } else {
        host.prompts().information(parent, TIP, QStringLiteral("没有需要提交的任务"));
    }
}

}  // namespace

void start_camera_batch(ViewHost& host, const CameraBatchSetup& setup)
{
    Workspace& ws = host.workspace();
    const QString scene_file = ws.path(KIND_SCENE);
    // Holding the shared pointer keeps this document alive through the dialog and the run, and
    // lets later steps test whether it is still the open one.
    const std::shared_ptr<Json> document = ws.data(KIND_SCENE);
    if (scene_file.isEmpty() || !document) {
        host.prompts().warning(host.host_widget(), TIP, QStringLiteral("请先打开场景 JSON 文件"));
        return;
    }
    const std::vector<CameraBatchItem> items = camera_items(document_records(document.get(), KIND_SCENE));
    if (items.empty()) {
        host.prompts().warning(host.host_widget(), TIP,
                               QStringLiteral("没有可生成机位图的场景（需要先为场景生成全景图）"));
        return;
    }
    // Loaded once and handed to the dialog, the prompts and the worker, so settings changed while
    // the dialog is open do not mix into this run.
    const Json settings = load_settings();
    const CameraBatchItem& first = items.front();

    GenerateFirstFrameDialog::Options options;
    options.settings = settings;
    options.title = TITLE;
    options.default_aspect_ratio = QStringLiteral("1:1");
    options.default_resolution = QStringLiteral("4K");
    options.allow_auto = false;
    // The host outlives the dialogs it parents.
    options.prompts = std::shared_ptr<UserPrompts>(&host.prompts(), [](UserPrompts*) {});
    const Json identity = gt::camera_identity(first.scene, first.camera);
    // `first` is a reference to an element of a local vector, but capturing it by value copies the
    // item, so the callback can outlive this function. It prefers the set-up as it stands in the
    // document now and falls back to that copy once the set-up is gone or no longer matches.
    options.refresh_callback = [&host, document, first, identity, settings]() -> std::optional<QString> {
        const Json* camera = live_camera(host, document, first.scene_index, first.camera_index, identity);
        const Json* scene = camera ? document_record(document.get(), KIND_SCENE, first.scene_index) : nullptr;
        return scene ? build_camera_image_prompt(*scene, *camera, settings)
                     : build_camera_image_prompt(first.scene, first.camera, settings);
    };
    // Comes after the defaults above so that it can override any of them.
    if (setup.adjust_dialog_options)
        setup.adjust_dialog_options(options);

    SingletonDialogManager& dialogs = setup.dialogs ? *setup.dialogs : default_manager();
    const QString prompt = build_camera_image_prompt(first.scene, first.camera, settings);
    QWidget* parent = host.host_widget();
    // The first lambda captures locals by reference and is only valid during this call. The second
    // copies what it needs, because acceptance comes after this function has returned.
    dialogs.open_dialog<GenerateFirstFrameDialog>(
        [&]() -> QObject* { return new GenerateFirstFrameDialog(prompt, options, parent); },
        [&host, items, document, scene_file, settings, setup](GenerateFirstFrameDialog* dialog) {
            QObject::connect(
                dialog, &QDialog::accepted, dialog, [&host, dialog, items, document, scene_file, settings, setup] {
                    guarded_call(TITLE, [&] {
                        on_accepted(host, items, document, scene_file, settings, dialog->get_options(), setup);
                    });
                });
        });
}

// Expects a worker not yet started and takes over its lifetime. The returned window is freed when
// the worker finishes, so a caller should not keep the bare pointer beyond that.
QProgressDialog* _run_batch_worker(ViewHost& host, SceneCameraBatchWorker* worker, int total, const QString& title,
                                   const QString& batch_type, const QString& output_folder,
                                   std::shared_ptr<Json> document, const CameraBatchSetup& setup)
{
    // A window of its own, so the main window stays usable while it runs.
    auto* dialog = new QProgressDialog(QStringLiteral("正在准备批量提交..."), QStringLiteral("取消"), 0, total);
    dialog->setWindowTitle(title);
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    dialog->setWindowModality(Qt::NonModal);
    // By default QProgressDialog holds back its appearance for a few seconds; zero removes that
    // delay.
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(450);
    dialog->setValue(0);
    QPointer<QProgressDialog> window(dialog);

    // The worker lives in this thread: its signals come here queued, in order.
    QObject::connect(worker, &SceneCameraBatchWorker::progress, worker,
                     [window](int current, int reported_total, const QString& message) {
                         if (!window)
                             return;
                         // The maximum is adjusted before the value, so the value is judged
                         // against the right range. The min keeps the bar within it: 6 of 5 is
                         // shown as 5.
                         if (window->maximum() != reported_total)
                             window->setMaximum(reported_total);
                         window->setValue(std::min(current, reported_total));
                         window->setLabelText(message);
                     });
    QObject::connect(worker, &SceneCameraBatchWorker::batch_finished, worker,
                     [&host, worker, window, title, batch_type, output_folder, document, setup](int success, int all) {
                         guarded_call(title, [&] {
                             end_of_run(host, worker, window, success, all, title, batch_type, output_folder, document,
                                        setup);
                         });
                     });
    QObject::connect(worker, &SceneCameraBatchWorker::canceled, worker, [window] {
        if (window)
            window->close();
    });
    // With the worker as context object, this connection ends when the worker is destroyed, so a
    // window that lives a little longer cannot call into it.
    QObject::connect(dialog, &QProgressDialog::canceled, worker, [worker] { worker->cancel(); });
    // The normal end of both objects, after finished and cancelled runs alike. The worker leaves
    // the list first, so cancel_camera_batches cannot meet a pointer about to be freed, and
    // deleteLater is used because this code is running in a slot of the worker itself.
    QObject::connect(worker, &QThread::finished, worker, [worker, window] {
        forget(worker);
        if (window)
            window->deleteLater();
        worker->deleteLater();
    });

    // Listed before the start, so a worker that is running can be found by cancel_camera_batches.
    running().push_back({worker, window});
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    worker->start();
    return dialog;
}

void cancel_camera_batches()
{
    // The loop works on a copy and the shared list is emptied first, so no entry is left pointing
    // at the objects deleted below.
    const std::vector<RunningBatch> runs = running();
    running().clear();
    for (const RunningBatch& run : runs) {
        run.worker->cancel();
        // Blocks the GUI thread until the worker has ended; destroying a QThread that is still
        // running would abort the program.
        run.worker->wait();
        // Nothing of the run is handled after this: the window is going away.
        QObject::disconnect(run.worker, nullptr, nullptr, nullptr);
        // A window already gone reads as null here, and deleting null does nothing. Deleting the
        // worker afterwards also discards the signal calls still queued for it, as it is their
        // receiver.
        delete run.window.data();
        delete run.worker;
    }
}

}  // namespace cq
