/*
 * Carries out the detail panel's actions on one storyboard shot: its first frame, scene image,
 * video, tail frame, narration and call log. The panel hands over an action name, which a table
 * turns into a handler that reads the bound shot. A handler whose answer comes later, from a
 * picker, a dialog or a thread, holds an anchor that follows the shot while the list changes. The
 * late answer asks the anchor for the shot again, writes the record, refreshes the panel if that
 * shot is still on show, and commits to the workspace. Threads get copies, so the live document is
 * edited on the window's thread alone.
 */
#include "views/shot_actions.h"

#include "data/app_paths.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "data/json_text.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/api_call_logger.h"
#include "gateway/api_log_reader.h"
#include "generation/generation_submit.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"
#include "generation/task_writes.h"
#include "generation/widgets/generation_assistants.h"
#include "generation/widgets/generation_service.h"
#include "generation/widgets/image_generation_dialog.h"
#include "generation/widgets/video_generation_dialog.h"
#include "host/file_catch_up.h"
#include "host/view_host.h"
#include "ui/dialog_manager.h"
#include "ui/user_prompts.h"
#include "views/detail_panel.h"
#include "views/dialogue_editor.h"
#include "views/media_preview.h"
#include "views/tail_frame_dialog.h"
#include "workspace/documents.h"
#include "workspace/tail_frames.h"
#include "workspace/workspace.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <exception>

namespace cq {
namespace gt = generation_tasks;

namespace {

// These are the keys of the shot's record itself, so a field can be written straight into the
// shot, as on_history_image does, and travels under `storyboard_field` in the contexts given to
// the host. Renaming one would lose the pictures that existing storyboards hold.
const QString FIELD_FIRST_FRAME = QStringLiteral("img_file_path");
const QString FIELD_SCENE = QStringLiteral("scene_image_path");
const QString FIELD_TAIL = QStringLiteral("tail_frame_ref_path");
// One text for the three places that refuse a second job: before the dialog opens, when it is
// accepted, and when the queue answers Busy.
const QString FIRST_FRAME_BUSY = QStringLiteral("当前分镜已有生成中的首帧图片任务，请勿重复提交。");

// The history sub-folder of each picture of the panel.
QString history_subdir_of(const QString& field)
{
    if (field == FIELD_SCENE)
        return QStringLiteral("引用场景图");
    if (field == FIELD_TAIL)
        return QStringLiteral("尾帧图");
    // A field other than the two above also ends here, among the first frame's pictures.
    return QStringLiteral("首帧图");
}

// The shot's id for names and history keys: its trimmed `storyboard`, or
// `fallback` when the key is absent.
QString shot_id_or(const Json& shot, const QString& fallback)
{
    // Just an absent key gives the fallback. A record with `"storyboard": " 12 "` gives `12`, and
    // one with a blank text gives an empty string, which is why first_frame_save_path passes the
    // same fallback on to safe_file_name_part too.
    const Json* id = json_find(shot, "storyboard");
    return id ? trim_unicode(value_str(*id)) : fallback;
}

// A non-owning handle on prompts the window (or the test's host) outlives.
std::shared_ptr<UserPrompts> borrowed(UserPrompts& prompts)
{
    // The deleter does nothing, so the last copy going away leaves the prompts standing. The
    // dialogs' options want a shared_ptr, but the ownership stays with the host.
    return std::shared_ptr<UserPrompts>(&prompts, [](UserPrompts*) {});
}

// True just for a direct child of the folder: for the folder `a`, `a/x.jpg` passes while
// `a/b/x.jpg` and `a/../x.jpg` do not. The comparison is made on cleaned text, so links are not
// followed and letter case counts.
bool lies_in(const QString& path, const QString& folder)
{
    return QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(QDir(folder).absolutePath());
}

// A text value of a journal field, or any text below it, equal to one of `values`.
bool holds_whole_value(const Json& value, const QStringList& values)
{
    // The whole text has to be equal, so the id `12` is not found in `task-123`. Numbers never
    // match, because ids are compared as strings.
    if (value.is_string())
        return values.contains(qs(value.get<std::string>()));
    if (value.is_array() || value.is_object()) {
        // Iterating an object yields its values, so a key that happens to equal an id does not
        // count.
        for (const Json& v : value)
            if (holds_whole_value(v, values))
                return true;
    }
    return false;
}

// A `shot_id` anywhere below the field equal to one of `values`.
bool holds_shot_id(const Json& value, const QStringList& values)
{
    // Shot ids can be as short as `3`, which would turn up as a value in many unrelated entries.
    // Therefore just the value under the key `shot_id` counts here, unlike in holds_whole_value.
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "shot_id" && it.value().is_string() && values.contains(qs(it.value().get<std::string>())))
                return true;
            // A `shot_id` that does not match ends nothing: the search goes on into this value and
            // then to the next keys.
            if (holds_shot_id(it.value(), values))
                return true;
        }
    } else if (value.is_array()) {
        for (const Json& v : value)
            if (holds_shot_id(v, values))
                return true;
    }
    return false;
}

}  // namespace

// --- the anchor ------------------------------------------------------------------------

ShotAnchor::ShotAnchor(Workspace& workspace, std::shared_ptr<Json> document, int position)
    : workspace_(&workspace), document_(std::move(document)), position_(position)
{
    // The anchor stores a position, not a pointer, and the four connections below keep it on the
    // same shot as the list changes. -1 means the shot is lost, and no handler brings a lost
    // anchor back. Changes to documents of another kind are ignored.
    const auto storyboard_only = [](const QString& kind) { return kind == KIND_STORYBOARD; };
    connect(&workspace, &Workspace::document_replaced, this, [this, storyboard_only](const QString& kind) {
        // A position means nothing in another document, even if that document came from the same
        // file, so the anchor gives up instead of pointing at a shot that may be a different one.
        if (storyboard_only(kind))
            position_ = -1;
    });
    connect(&workspace, &Workspace::records_inserted, this,
            [this, storyboard_only](const QString& kind, int first, int count) {
                // Records inserted before the shot or at its own place push it down. With the shot
                // at 4, two records inserted at 4 move it to 6, while an insertion at 5 leaves it
                // at 4.
                if (storyboard_only(kind) && position_ >= 0 && first <= position_)
                    position_ += count;
            });
    connect(&workspace, &Workspace::records_removed, this,
            [this, storyboard_only](const QString& kind, int first, int count) {
                // A lost anchor leaves here as well, since -1 lies before a removal at 0 or later.
                if (!storyboard_only(kind) || position_ < first)
                    return;
                // With the shot at 5, removing two records from 4 takes it along and gives -1;
                // removing two from 1 leaves it at 3.
                position_ = position_ < first + count ? -1 : position_ - count;
            });
    connect(&workspace, &Workspace::records_moved, this,
            [this, storyboard_only](const QString& kind, int from, int to) {
                if (!storyboard_only(kind) || position_ < 0)
                    return;
                // `to` is the place the moved record has afterwards. A move from 2 to 5 takes shot
                // 2 to 5 and shifts 3, 4 and 5 up by one; a move from 5 to 2 shifts 2, 3 and 4
                // down by one. Shots outside that range keep their place.
                if (position_ == from)
                    position_ = to;
                else if (from < position_ && position_ <= to)
                    --position_;
                else if (to <= position_ && position_ < from)
                    ++position_;
            });
}

// The pointer leads into the document's list and is good for the moment only: callers ask again
// after a commit, a dialog or a thread, and take nullptr to mean that the shot is gone.
Json* ShotAnchor::shot()
{
    // The document has to be the one still open. Otherwise a late answer would write into a
    // document the workspace no longer shows.
    if (!workspace_ || position_ < 0 || !workspace_->is_open(KIND_STORYBOARD, document_))
        return nullptr;
    Json* shots = document_records(document_.get(), KIND_STORYBOARD);
    if (!shots || !shots->is_array() || position_ >= static_cast<int>(shots->size()))
        return nullptr;
    Json& shot = (*shots)[static_cast<size_t>(position_)];
    // A record that is not an object gives nullptr too, so callers can use keys on the result
    // without testing its type.
    return shot.is_object() ? &shot : nullptr;
}

// --- names -----------------------------------------------------------------------------

QString first_frame_save_path(const QString& folder, const Json& shot, int position, const Json& options)
{
    // The shot `3` with model `a-b`, ratio `16:9` and resolution `2K` gives a stem like
    // `3_a_b_16x9_2K_` followed by the date and time. The same numbered fallback serves for an
    // absent id and for one that leaves no usable name.
    const QString id = safe_file_name_part(shot_id_or(shot, QStringLiteral("Shot_%1").arg(position + 1)),
                                           QStringLiteral("Shot_%1").arg(position + 1));
    QString model = json_str(options, "model");
    model.replace(QLatin1Char('-'), QLatin1Char('_'));
    model = safe_file_name_part(model, QStringLiteral("model"));
    QString aspect = json_str(options, "aspect_ratio");
    // A colon cannot stand in a Windows file name, so `16:9` becomes `16x9` before the general
    // clean-up.
    aspect.replace(QLatin1Char(':'), QLatin1Char('x'));
    aspect = safe_file_name_part(aspect, QStringLiteral("ratio"));
    const Json* res = json_find(options, "resolution");
    const QString resolution = res && !res->is_null() ? value_str(*res) : QString();
    // The underscore belongs to the resolution's part, so options without a resolution leave no
    // doubled underscore in the name.
    const QString res_part =
        resolution.isEmpty() ? QString() : QLatin1Char('_') + safe_file_name_part(resolution, QStringLiteral("res"));
    const QString stem =
        QStringLiteral("%1_%2_%3%4_%5").arg(id, model, aspect, res_part, format_time(now(), "%Y%m%d_%H%M%S"));
    // A queued job's picture is not on disk yet, so looking for files alone would give two jobs
    // started within one second the same path. The paths that tasks hold count as taken, compared
    // through task_path_key so that both sides have the same form.
    const QStringList held = gt::held_save_paths();
    QSet<QString> taken;
    for (const QString& p : held)
        taken.insert(gt::task_path_key(p));
    const QDir dir(folder);
    // The first try has no number, the second ends in `_2`, and the last in `_999`. When all are
    // taken the result is empty, which the caller reports as an error.
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? stem + QStringLiteral(".jpg") : QStringLiteral("%1_%2.jpg").arg(stem).arg(n);
        const QString path = normalize_path(QDir::cleanPath(dir.absoluteFilePath(name)));
        // Whatever the name parts contained, the picture must land directly in `folder`. A path
        // that leaves it gives the empty result, not another try, because the next number would
        // have the same stem.
        if (!lies_in(path, folder))
            return QString();
        if (!QFileInfo::exists(path) && !taken.contains(gt::task_path_key(path)))
            return path;
    }
    return QString();
}

// An entry belongs to the shot when it carries one of its jobs' ids or names its shot id. Each
// list is consulted only when it has something in it, so with both empty no entry matches, and the
// log view falls back to the newest entries of all shots.
bool api_log_entry_matches(const Json& entry, const QStringList& ids, const QStringList& shot_ids)
{
    if (!entry.is_object())
        return false;
    if (!ids.isEmpty()) {
        if (const Json* rid = json_find(entry, "request_id"); rid && rid->is_string() && holds_whole_value(*rid, ids))
            return true;
    }
    // Just what was sent is searched, under either name an entry may use for it. An entry with
    // neither field can still have matched by its `request_id` above.
    for (const char* field : {"params", "request_body"}) {
        const Json* value = json_find(entry, field);
        if (!value)
            continue;
        if (!ids.isEmpty() && holds_whole_value(*value, ids))
            return true;
        if (!shot_ids.isEmpty() && holds_shot_id(*value, shot_ids))
            return true;
    }
    return false;
}

// --- the actions -----------------------------------------------------------------------

ShotActions::ShotActions(ViewHost& host, DetailPanel& panel)
    : QObject(&panel), host_(host), panel_(panel),
      // One picture of one shot: the anchors stand where their shots are now.
      picture_choices_(this, [](const ShotPicture& a, const ShotPicture& b) {
          // Each action makes an anchor of its own, so comparing the pointers would never find two
          // choices for the same shot. on_img_delete_click relies on this when it forgets a choice
          // through a fresh anchor.
          return a.scene == b.scene && a.anchor->document() == b.anchor->document() &&
                 a.anchor->position() == b.anchor->position();
      })
{}

void ShotActions::install()
{
    // The callbacks are stored in the panel and its labels, not in this object, so each one tests
    // that this object still exists before it uses it.
    QPointer<ShotActions> self(this);
    panel_.shot_action = [self](const QString& action, const QString& argument) {
        if (self)
            self->run(action, argument);
    };
    // run_narration passes actions it does not know on to the handler kept here. Call install once
    // per object: a second call would keep this object's own callback, and an unknown action would
    // then call itself without end.
    previous_narration_ = panel_.narration_action;
    panel_.narration_action = [self](const QString& action, const QString& language) {
        if (self)
            self->run_narration(action, language);
    };
    // Cuts the panel's own connections to the button first; with both in place one click would run
    // the panel's handler and this one.
    QObject::disconnect(panel_.translate_speech_btn, &QPushButton::clicked, &panel_, nullptr);
    connect(panel_.translate_speech_btn, &QPushButton::clicked, this,
            guarded(QStringLiteral("翻译旁白"), [this] { on_translate_narration(); }));
    // The three pictures' menus say which picture they belong to.
    const struct {
        ClickableImageLabel* label;
        QString field;
    } pictures[] = {
        {panel_.image_preview, FIELD_FIRST_FRAME},
        {panel_.scene_image_label, FIELD_SCENE},
        {panel_.tail_preview, FIELD_TAIL},
    };
    for (const auto& [label, field] : pictures) {
        // `field` is a structured binding, which a lambda cannot capture before C++20, and it
        // refers into an array that ends with this method. The callbacks need a copy of their own.
        const QString f = field;
        label->modify_callback = [self, f](const QString& path) {
            if (self)
                guarded_call(QStringLiteral("修改成图"), [&] { self->on_modify_image(f, path); });
        };
        label->history_callback = [self, f](const QString& path) {
            if (self)
                guarded_call(QStringLiteral("历史修改图"), [&] { self->on_history_image(f, path); });
        };
    }
}

void ShotActions::run(const QString& action, const QString& argument)
{
    // The actions in this table need nothing but the bound shot, so `argument` is dropped for
    // them. Both tables are built once and shared; `this` is supplied at the call.
    static const QMap<QString, void (ShotActions::*)()> plain{
        {QStringLiteral("select_scene_image"), &ShotActions::on_scene_image_click},
        {QStringLiteral("select_first_frame"), &ShotActions::on_img_choose_click},
        {QStringLiteral("delete_first_frame"), &ShotActions::on_img_delete_click},
        {QStringLiteral("generate_first_frame"), &ShotActions::on_img_generate_click},
        {QStringLiteral("show_first_frame_prompt"), &ShotActions::on_img_show_prompt_click},
        {QStringLiteral("extract_tail_frame"), &ShotActions::on_extract_tail_frame_click},
        {QStringLiteral("use_tail_frame"), &ShotActions::on_use_tail_frame_as_first_frame},
        {QStringLiteral("clear_tail_frame"), &ShotActions::on_clear_tail_frame_click},
        {QStringLiteral("play_video"), &ShotActions::on_play_video_click},
        {QStringLiteral("select_video"), &ShotActions::on_video_choose_click},
        {QStringLiteral("delete_video"), &ShotActions::on_video_delete_click},
        {QStringLiteral("generate_video"), &ShotActions::on_video_generate_click},
        {QStringLiteral("show_video_prompt"), &ShotActions::on_video_show_prompt_click},
        {QStringLiteral("show_video_api_log"), &ShotActions::on_video_show_log_click},
    };
    // For these actions `argument` is the path of the dropped file.
    static const QMap<QString, void (ShotActions::*)(const QString&)> with_path{
        {QStringLiteral("drop_scene_image"), &ShotActions::on_scene_image_dropped},
        {QStringLiteral("drop_first_frame"), &ShotActions::on_img_preview_dropped},
        {QStringLiteral("drop_video"), &ShotActions::on_video_preview_dropped},
    };
    // The tables are tried first. The two names handled by hand belong to the first frame, while
    // the menus of the three pictures reach the same methods through the label callbacks with a
    // field of their own. A name found nowhere is announced as not available.
    if (const auto it = plain.find(action); it != plain.end())
        (this->*it.value())();
    else if (const auto jt = with_path.find(action); jt != with_path.end())
        (this->*jt.value())(argument);
    else if (action == QLatin1String("modify_image"))
        on_modify_image(FIELD_FIRST_FRAME, argument);
    else if (action == QLatin1String("image_history"))
        on_history_image(FIELD_FIRST_FRAME, argument);
    else
        host_.show_not_available(action);
}

void ShotActions::run_narration(const QString& action, const QString& language)
{
    // Selecting, deleting and playing are taken over here. Another action goes to the handler the
    // panel had before install, and just without one is it reported as not available.
    if (action == QLatin1String("select"))
        on_select_narration_audio(language);
    else if (action == QLatin1String("delete"))
        on_delete_narration_audio(language);
    else if (action == QLatin1String("play"))
        on_play_narration_audio(language);
    else if (previous_narration_)
        previous_narration_(action, language);
    else
        host_.show_not_available(QStringLiteral("旁白音频"));
}

// --- helpers ---------------------------------------------------------------------------

QString ShotActions::storyboard_file() const
{
    // Can be empty, and the users allow for that: modification_dir and the tail frames choose
    // another base folder, and the call log then compares shots by position alone.
    return host_.workspace().path(KIND_STORYBOARD);
}

generation_tasks::ActiveTaskFilter ShotActions::shot_jobs(int position, const char* type) const
{
    // A position alone would also match the same row of another storyboard, so the file's path
    // narrows the filter. The keyed records describe the shots as the workspace holds them now.
    generation_tasks::ActiveTaskFilter filter;
    filter.shot_index = position;
    filter.task_type = QString::fromLatin1(type);
    filter.json_path = storyboard_file();
    filter.set_records(host_.workspace().keyed(KIND_STORYBOARD));
    return filter;
}

std::shared_ptr<ShotAnchor> ShotActions::anchor_bound()
{
    // Gives nullptr exactly when the panel has no shot. Handlers that have just tested
    // current_shot can therefore use the anchor untested; the drop handlers test the anchor itself
    // instead.
    if (!panel_.current_shot())
        return nullptr;
    return std::make_shared<ShotAnchor>(host_.workspace(), panel_.storyboard(), panel_.current_index);
}

bool ShotActions::on_show(const std::shared_ptr<ShotAnchor>& anchor) const
{
    // The user may have selected another shot while a dialog or a thread was at work. Previews are
    // touched just when this holds; the record is written through the anchor either way. The last
    // test matters when both positions are -1, which would otherwise count as equal.
    return anchor && panel_.storyboard() == anchor->document() && panel_.current_index == anchor->position() &&
           panel_.current_shot() != nullptr;
}

void ShotActions::commit(const std::shared_ptr<ShotAnchor>& anchor)
{
    // The record is already changed when this is called; the commit makes the change known to the
    // workspace. For a shot that is gone there is nothing to announce.
    if (!anchor || !anchor->shot())
        return;
    // The row's card and the counters follow the workspace's announcement;
    // the panel shows the change already.
    panel_.committing = true;
    // First and last position are the same, because one shot changed. The flag is lowered right
    // after the call, so later announcements from elsewhere reach the panel as usual.
    host_.workspace().commit(KIND_STORYBOARD, anchor->position(), anchor->position());
    panel_.committing = false;
}

QString ShotActions::_get_first_frame_save_dir() const
{
    const QString file = storyboard_file();
    const QString dir = output_folder_beside(file, QStringLiteral("首帧图片"));
    // Creates missing parent folders as well and leaves an existing folder alone, so the callers
    // can write into the result without making it first.
    QDir().mkpath(dir);
    return dir;
}

QString ShotActions::modification_dir(const QString& history_subdir) const
{
    const QString file = storyboard_file();
    // A storyboard without a file has no folder of its own, so the history goes below the current
    // working directory. The folder is named here, not created.
    const QString base = file.isEmpty() ? QDir::currentPath() : QFileInfo(file).absolutePath();
    return normalize_path(QDir(base).filePath(QStringLiteral("历史记录/成图修改/") + history_subdir));
}

// --- scene image and first frame -------------------------------------------------------------

void ShotActions::apply_chosen_image(const std::shared_ptr<ShotAnchor>& anchor, bool scene, const QString& path)
{
    // An empty path means the picker was left without a choice, which needs no message.
    if (path.isEmpty())
        return;
    // Two tests follow each other: the path is checked here at once, and whether the file really
    // is a picture shows later, when it has been decoded. Until then the record keeps its old
    // picture.
    if (!is_file_path_valid(path)) {
        host_.prompts().warning(host_.host_widget(), QStringLiteral("警告"), QStringLiteral("选择的图片文件无效"));
        return;
    }
    take_picture_later(anchor, scene, normalize_path(path), QStringLiteral("选择的文件不是有效的图片或无法加载"));
}

void ShotActions::take_picture_later(const std::shared_ptr<ShotAnchor>& anchor, bool scene, const QString& path,
                                     const QString& not_a_picture)
{
    // The record is not written in this method. The choice and its anchor go to the decoder, and
    // on_picture_decoded writes the path just when the file proved to be a picture.
    if (!anchor)
        return;
    // The decode at the size the panel shows it both proves the file a
    // picture and makes its preview, which the panel then finds cached.
    ClickableImageLabel* shown_in =
        on_show(anchor) ? (scene ? panel_.scene_image_label : panel_.image_preview) : nullptr;
    QPointer<ShotActions> self(this);
    // The label is passed only while the panel shows this shot, so a choice for another shot does
    // not put its loading text over the picture now on show. The anchor goes along, so the answer
    // finds its shot wherever it has moved.
    picture_choices_.choose({anchor, scene}, path, DetailPanel::picture_box(scene), shown_in,
                            [self, not_a_picture](const ShotPicture& picture, const QString& chosen, bool decoded) {
                                if (self)
                                    guarded_call(QStringLiteral("选择图片"), [&] {
                                        self->on_picture_decoded(picture, chosen, decoded, not_a_picture);
                                    });
                            });
}

void ShotActions::on_picture_decoded(const ShotPicture& picture, const QString& path, bool decoded,
                                     const QString& not_a_picture)
{
    // A file that cannot be decoded leaves the record as it was, and the preview goes back to the
    // picture the record still names.
    if (!decoded) {
        if (on_show(picture.anchor))
            panel_.show_shot_picture(picture.scene);  // instead of "正在加载…"
        host_.prompts().warning(host_.host_widget(), QStringLiteral("警告"), not_a_picture);
        return;
    }
    // Asked for after the decode, not before, since shots can be moved or deleted while it runs.
    Json* shot = picture.anchor->shot();
    if (!shot)
        return;  // the shot is gone: the choice has nowhere to go
    (*shot)[picture.scene ? "scene_image_path" : "img_file_path"] = ss(path);
    // If another shot has been selected meanwhile, the path is still stored and committed; just
    // the preview is left alone.
    if (on_show(picture.anchor))
        panel_.show_shot_picture(picture.scene);
    commit(picture.anchor);
}

void ShotActions::choose_image(bool scene)
{
    Json* shot = panel_.current_shot();
    if (!shot)
        return;
    // The picker starts at the picture being replaced, else at the other one.
    const char* own = scene ? "scene_image_path" : "img_file_path";
    const char* other = scene ? "img_file_path" : "scene_image_path";
    QString start;
    // Each path is tested on disk, so a record that names a deleted picture falls through to the
    // other one. If neither exists, the picker gets an empty start.
    for (const char* key : {own, other}) {
        if (is_file_path_valid(json_str(*shot, key))) {
            start = json_str(*shot, key);
            break;
        }
    }
    // Taken before the picker opens: the choice belongs to the shot shown at this moment, even if
    // the selection changes before the answer.
    const auto anchor = anchor_bound();
    QPointer<ShotActions> self(this);
    const QString what = scene ? QStringLiteral("选择场景图片") : QStringLiteral("选择首帧图片");
    host_.select_project_image(scene ? QStringLiteral("storyboard_scene") : QStringLiteral("first_frame"), start,
                               QString(), [self, anchor, scene, what](const QString& path, const Json&) {
                                   if (self)
                                       guarded_call(what, [&] { self->apply_chosen_image(anchor, scene, path); });
                               });
}

void ShotActions::on_scene_image_click()
{
    choose_image(true);
}

void ShotActions::on_img_choose_click()
{
    choose_image(false);
}

void ShotActions::drop_picture(bool scene, const QString& file_path)
{
    // A drop while no shot is bound is ignored without a message. Otherwise it takes the same way
    // as a picked file, with texts that speak of a dropped one.
    const auto anchor = anchor_bound();
    if (!anchor)
        return;
    if (!is_file_path_valid(file_path)) {
        host_.prompts().warning(host_.host_widget(), QStringLiteral("警告"), QStringLiteral("拖入的文件无效"));
        return;
    }
    take_picture_later(anchor, scene, file_path, QStringLiteral("拖入的文件不是有效的图片"));
}

void ShotActions::on_scene_image_dropped(const QString& file_path)
{
    drop_picture(true, file_path);
}

void ShotActions::on_img_preview_dropped(const QString& file_path)
{
    drop_picture(false, file_path);
}

void ShotActions::set_media(const std::shared_ptr<ShotAnchor>& anchor, const char* key, const QString& path)
{
    // The anchor must not be null here; both callers have made sure of a shot. The path is stored
    // without a decode, so the callers check beforehand that the file is valid.
    Json* shot = anchor->shot();
    if (!shot)
        return;
    (*shot)[key] = ss(path);
    if (on_show(anchor)) {
        // A key other than the first frame's is taken for the video's.
        if (QLatin1String(key) == QLatin1String("img_file_path"))
            panel_.update_image_preview(path);
        else
            panel_.update_video_preview(path);
    }
    commit(anchor);
}

void ShotActions::delete_media(const char* key, void (DetailPanel::*update_preview)(const QString&))
{
    Json* shot = panel_.current_shot();
    // Without the key there is nothing to remove, so no commit is made and the workspace hears of
    // no change.
    if (!shot || !shot->contains(key))
        return;
    // The key is removed, not set to an empty text, and the file on disk stays. The preview is
    // cleared before the commit, because the panel is not refreshed by a commit made from here.
    shot->erase(key);
    (panel_.*update_preview)(QString());
    commit(anchor_bound());
}

void ShotActions::show_shot_prompt(const QString& title, const QString& empty_text,
                                   const std::function<QString(Json&)>& prompt_of)
{
    Json* shot = panel_.current_shot();
    QWidget* parent = host_.host_widget();
    if (!shot) {
        host_.prompts().information(parent, QStringLiteral("提示"), QStringLiteral("请先选择一个分镜"));
        return;
    }
    // The callback decides which stored prompt counts and what to use in its place, so the image
    // and the video prompt share the same messages and viewer. An empty result means there is
    // nothing to show.
    const QString prompt = prompt_of(*shot);
    if (prompt.isEmpty()) {
        host_.prompts().information(parent, QStringLiteral("提示"), empty_text);
        return;
    }
    open_prompt_viewer(title, prompt, parent, &host_.dialog_manager());
}

void ShotActions::on_img_delete_click()
{
    // A picture still being decoded for the shot does not come back after it.
    if (const auto anchor = anchor_bound())
        picture_choices_.forget({anchor, false});
    // The `false` above names the first frame, so a scene image still being decoded for the same
    // shot is not called off and arrives as usual.
    delete_media("img_file_path", &DetailPanel::update_image_preview);
}

void ShotActions::on_img_show_prompt_click()
{
    show_shot_prompt(QStringLiteral("最终提示词"), QStringLiteral("当前分镜暂无最终提示词"), [](Json& shot) {
        // The prompt last used for generating comes first. A shot that has none yet shows the
        // plain image prompt.
        const QString prompt = json_str(shot, "final_img_prompt");
        return prompt.isEmpty() ? json_str(shot, "img_prompt") : prompt;
    });
}

// --- first-frame generation -------------------------------------------------------------------

void ShotActions::on_img_generate_click()
{
    // Builds and stores the final prompt, then opens the dialog. A picture comes from it in two
    // ways: an automatic run takes its target from auto_task_target, and an accepted dialog goes
    // on to _on_first_frame_generate_accepted.
    Json* shot = panel_.current_shot();
    if (!shot)
        return;
    QWidget* parent = host_.host_widget();
    const int position = panel_.current_index;
    // Spares the user a dialog that could not be sent. It is only an early answer: the same
    // question is put again on acceptance and once more together with the append to the queue.
    if (const gt::ActiveTaskFilter jobs = shot_jobs(position, "image"); gt::has_active_task(jobs)) {
        host_.prompts().information(parent, QStringLiteral("提示"), gt::refusal_text(FIRST_FRAME_BUSY, jobs));
        return;
    }
    // Loaded once and copied into the options and the refresh callback, so a prompt rebuilt in the
    // open dialog follows the same settings as the first one.
    const Json settings = load_settings();
    const QString prompt = build_final_img_prompt(*shot, settings);
    (*shot)["final_img_prompt"] = ss(prompt);
    const auto anchor = anchor_bound();
    commit(anchor);
    // The commit announces the change to others, who may alter the list, so the old pointer is not
    // used after it.
    shot = anchor->shot();
    if (!shot)
        return;

    GenerateFirstFrameDialog::Options options;
    options.settings = settings;
    // nullopt tells the dialog that the shot no longer exists, which an empty prompt could not.
    options.refresh_callback = [anchor, settings]() -> std::optional<QString> {
        const Json* s = anchor->shot();
        if (!s)
            return std::nullopt;
        return build_final_img_prompt(*s, settings);
    };
    options.auto_ref_images = final_img_reference_files(*shot);
    options.auto_output_dir = _get_first_frame_save_dir();
    // A shot with the id `7` gets the key `分镜_7`. So does the shot at position 6 without an id,
    // because the fallback counts from one.
    options.auto_history_key = QStringLiteral("分镜_") + shot_id_or(*shot, QString::number(position + 1));
    // Read when a run starts: the shot may have moved, or gone, since.
    options.auto_task_target = [anchor, h = &host_, ws = QPointer<Workspace>(&host_.workspace())] {
        AutoGenTarget target;
        if (ws) {
            // A text in `gone` is the reason why the run must not start, and the target is
            // otherwise left empty. This check comes before the shot is looked up, since a file
            // changed outside makes the records in the window doubtful as a whole.
            target.gone = unsent_from_changed_file(*h, KIND_STORYBOARD);
            if (!target.gone.isEmpty())
                return target;
        }
        const Json* s = anchor->shot();
        if (!ws || !s) {
            target.gone = QStringLiteral("该分镜已不存在，未开始全自动生成");
            return target;
        }
        const QString file = ws->path(KIND_STORYBOARD);
        // The position is the one at the start of the run. The identity goes with it because a
        // position alone can belong to another shot by the time the picture is finished.
        target.params = Json{{"json_path", ss(file)},
                             {"project_path", ss(ws->project_context())},
                             {"shot_index", anchor->position()},
                             {"target", "storyboard_image"},
                             {gt::TARGET_IDENTITY_KEY, gt::shot_identity(*s)}};
        target.records = gt::records_for_claims(ws->keyed_of(KIND_STORYBOARD, file), file, anchor->position());
        return target;
    };
    options.prompts = borrowed(host_.prompts());
    options.assistants = assistants;
    options.fetch_models = fetch_image_models;
    options.model_config = image_model_config;

    QPointer<ShotActions> self(this);
    // The factory takes the locals by reference, so it has to run within this call. The accepted
    // handler runs much later and therefore holds copies, and it ends with the dialog, which is
    // its context object.
    host_.dialog_manager().open_dialog<GenerateFirstFrameDialog>(
        [&]() -> QObject* { return new GenerateFirstFrameDialog(prompt, options, parent); },
        [self, anchor, prompt](GenerateFirstFrameDialog* dialog) {
            QPointer<GenerateFirstFrameDialog> d(dialog);
            QObject::connect(dialog, &QDialog::accepted, dialog, [self, anchor, prompt, d] {
                if (self && d)
                    guarded_call(QStringLiteral("生成首帧图片"),
                                 [&] { self->_on_first_frame_generate_accepted(anchor, d->get_options(), prompt); });
            });
        });
}

void ShotActions::_on_first_frame_generate_accepted(const std::shared_ptr<ShotAnchor>& anchor, const Json& options,
                                                    const QString& built_prompt)
{
    // Two ways lead on from here: a picture already chosen in the automatic mode is copied and
    // applied at once, anything else becomes a queued job. The checks on sending are skipped for a
    // chosen picture, since nothing is sent for it.
    QWidget* parent = host_.host_widget();
    // Sent from the storyboard as its file holds it, not from a list another program has changed since.
    if (json_str(options, "auto_result_image").isEmpty() && !may_send_from(host_, KIND_STORYBOARD))
        return;
    // Shots can have been moved or deleted while the dialog was open, so both the record and its
    // position are asked for now, not taken from the time it was opened.
    Json* shot = anchor->shot();
    if (!shot) {
        host_.prompts().warning(parent, QStringLiteral("提示"), QStringLiteral("该分镜已不存在，未生成首帧图片"));
        return;
    }
    const int position = anchor->position();
    const QString json_path = storyboard_file();
    // Another job of this shot may have been queued while the dialog was open.
    const gt::ActiveTaskFilter filter = shot_jobs(position, "image");
    if (json_str(options, "auto_result_image").isEmpty() && gt::has_active_task(filter)) {
        host_.prompts().information(parent, QStringLiteral("提示"), gt::refusal_text(FIRST_FRAME_BUSY, filter));
        return;
    }
    // A `prompt` key in the options wins even when its text is empty, so a prompt cleared in the
    // dialog stays cleared. Just a missing key brings back the one built before the dialog opened.
    const Json* given = json_find(options, "prompt");
    const QString prompt = given ? value_str(*given) : built_prompt;
    (*shot)["final_img_prompt"] = ss(prompt);

    const QString folder = _get_first_frame_save_dir();
    const QString save_path = first_frame_save_path(folder, *shot, position, options);
    // The prompt is already in the record by now, so it is committed even though no picture will
    // come of it. The failed copy below does the same.
    if (save_path.isEmpty()) {
        commit(anchor);
        host_.prompts().error(parent, QStringLiteral("错误"), QStringLiteral("无法确定首帧图片的保存路径"));
        return;
    }

    const QString auto_image = json_str(options, "auto_result_image");
    if (!auto_image.isEmpty()) {
        // QFile::copy does not overwrite and fails when the target exists. first_frame_save_path
        // has chosen a free name, and the record gets the path just after the copy has succeeded.
        if (!QFile::copy(auto_image, save_path)) {
            commit(anchor);
            host_.prompts().warning(parent, QStringLiteral("复制失败"),
                                    QStringLiteral("无法把全自动模式选定的图片复制到：\n%1").arg(save_path));
            return;
        }
        (*shot)["img_file_path"] = ss(save_path);
        if (on_show(anchor))
            panel_.update_image_preview(save_path);
        commit(anchor);
        host_.prompts().information(parent, QStringLiteral("已应用结果"),
                                    QStringLiteral("已把全自动模式选定的图片作为当前分镜首帧图：\n") + save_path);
        return;
    }

    commit(anchor);
    // Read again after the commit, for the references and the identity below must come from the
    // record as it is now.
    shot = anchor->shot();
    if (!shot)
        return;
    Json params = Json::object();
    params["prompt"] = ss(prompt);
    params["model"] = ss(json_str(options, "model"));
    params["aspect_ratio"] = ss(json_str(options, "aspect_ratio"));
    // An option that is absent or null is left out of the task, so a reader of the parameters sees
    // a missing key and not a null.
    for (const char* key : {"resolution", "mode", "num_result"}) {
        if (const Json* v = json_find(options, key); v && !v->is_null())
            params[key] = *v;
    }
    Json files = Json::array();
    // The reference pictures are collected from the shot again at this point, so pictures changed
    // while the dialog was open are taken into account.
    for (const QString& f : final_img_reference_files(*shot))
        files.push_back(ss(f));
    params["file_urls"] = files;
    // This name is reserved from now on: once the task is queued, held_save_paths should report it
    // and the next first frame gets another name.
    params["save_path"] = ss(save_path);
    params["json_path"] = ss(json_path);
    params["project_path"] = ss(host_.workspace().project_context());
    params["shot_index"] = position;
    params["target"] = "storyboard_image";
    params["notify_on_complete"] = true;
    // Kept beside `shot_index` for the same reason as in the automatic run: the result must find
    // its shot after the rows have moved.
    params[gt::TARGET_IDENTITY_KEY] = gt::shot_identity(*shot);

    // Looked at again together with the append: a batch may have taken the
    // shot since the check above. The look and the append wait for the task
    // file's lock on a thread of their own, over the records of the
    // storyboard that look reads, copied here, which the window's edits
    // meanwhile do not touch; the answer comes back here.
    const Json task = gt::create_task(QStringLiteral("image"), params);
    // Same shot, type and file as the check above, with a set of records of its own that the other
    // thread can read.
    gt::ActiveTaskFilter claim = filter;
    claim.set_records(
        gt::records_for_claims(host_.workspace().keyed_of(KIND_STORYBOARD, json_path), json_path, position));
    // The first lambda holds copies and touches neither the panel nor the workspace. The second
    // receives the outcome back on this side, where the anchor may be used.
    task_writes::hand_over<gt::AddIfIdle>(
        this, QStringLiteral("首帧图片生成"), [claim, task] { return gt::add_task_if_idle(claim, task); },
        [this, anchor](gt::AddIfIdle& added) { _on_first_frame_queued(anchor, added); });
}

void ShotActions::_on_first_frame_queued(const std::shared_ptr<ShotAnchor>& anchor, const gt::AddIfIdle& added)
{
    QWidget* parent = host_.host_widget();
    // Another job took the shot between the check on acceptance and the append. Nothing was added,
    // and the note says what holds the shot.
    if (added.outcome == gt::AddOutcome::Busy) {
        host_.prompts().information(parent, QStringLiteral("提示"), gt::with_hold_note(FIRST_FRAME_BUSY, added.note));
        return;
    }
    // The task is not in the queue, so there is no card to refresh and no worker to wake.
    if (added.outcome == gt::AddOutcome::WriteFailed) {
        host_.prompts().error(parent, QStringLiteral("加入队列失败"),
                              QStringLiteral("首帧图片生成任务未能加入队列：\n") + added.error);
        return;
    }
    // The card now reads the task and shows its generating mark, where the
    // shot stands now.
    if (anchor->shot()) {
        // Nothing in the record has changed, so this is a notice and not a commit: the row is read
        // anew, but no edit of the storyboard is recorded.
        const int position = anchor->position();
        host_.workspace().notify_records_changed(KIND_STORYBOARD, position, position);
    }
    // The worker is woken even if the shot is gone, because the task is in the queue either way. A
    // host may have no worker, and then the task simply waits there.
    if (TaskWorkerControl* worker = host_.generation_worker())
        worker->wake_up();
    // No box: a burst of jobs must not pile boxes up. The card shows the
    // job from now on, and the result comes as one notice.
    host_.show_status(QStringLiteral("首帧图片生成任务已加入离线生成队列，完成后会自动回填到当前分镜。"),
                      QUEUED_STATUS_MS);
}

// --- video -------------------------------------------------------------------------------

void ShotActions::on_play_video_click()
{
    Json* shot = panel_.current_shot();
    if (!shot)
        return;
    const QString path = json_str(*shot, "ch_video_file_path");
    // An absent or missing file is passed over without a message.
    if (!is_file_path_valid(path))
        return;
    open_video_player(host_.host_widget(), path, &host_.dialog_manager());
}

void ShotActions::on_video_choose_click()
{
    Json* shot = panel_.current_shot();
    if (!shot)
        return;
    const QString current = json_str(*shot, "ch_video_file_path");
    // The picker opens in the folder of the present clip, or gets an empty start when there is
    // none on disk.
    const QString start = is_file_path_valid(current) ? QFileInfo(current).absolutePath() : QString();
    // Taken before the file dialog, which keeps events running while it waits, so the chosen clip
    // still goes to the shot it was asked for.
    const auto anchor = anchor_bound();
    const QString chosen = host_.prompts().open_file_name(host_.host_widget(), QStringLiteral("选择视频片段"), start,
                                                          QStringLiteral("视频文件 (*.mp4 *.avi *.mov *.mkv)"));
    if (chosen.isEmpty())
        return;
    if (!is_file_path_valid(chosen)) {
        host_.prompts().warning(host_.host_widget(), QStringLiteral("警告"), QStringLiteral("选择的视频文件无效"));
        return;
    }
    set_media(anchor, "ch_video_file_path", chosen);
}

void ShotActions::on_video_preview_dropped(const QString& file_path)
{
    const auto anchor = anchor_bound();
    if (!anchor)
        return;
    if (!is_file_path_valid(file_path)) {
        host_.prompts().warning(host_.host_widget(), QStringLiteral("警告"), QStringLiteral("拖入的文件无效"));
        return;
    }
    // A clip is not decoded before it is stored, unlike a dropped picture; the check of the path
    // is what decides.
    set_media(anchor, "ch_video_file_path", file_path);
}

void ShotActions::on_video_delete_click()
{
    // Just the shot's reference to the clip goes; the file stays on disk.
    delete_media("ch_video_file_path", &DetailPanel::update_video_preview);
}

void ShotActions::on_video_show_prompt_click()
{
    show_shot_prompt(QStringLiteral("视频最终提示词"), QStringLiteral("当前分镜暂无视频最终提示词"), [](Json& shot) {
        // A stored prompt is shown as it is. Just when there is none is one put together from the
        // shot and the current settings.
        const QString prompt = json_str(shot, "video_prompt_text_ch");
        return prompt.isEmpty() ? build_video_prompt(shot, load_settings()) : prompt;
    });
}

void ShotActions::on_video_generate_click()
{
    Json* shot = panel_.current_shot();
    QWidget* parent = host_.host_widget();
    if (!shot) {
        host_.prompts().information(parent, QStringLiteral("提示"), QStringLiteral("请先选择一个分镜"));
        return;
    }
    const QString first_frame = json_str(*shot, "img_file_path");
    // The first frame is the picture the video starts from and the only reference given to the
    // dialog, so without a file on disk the dialog is not opened at all.
    if (!is_file_path_valid(first_frame)) {
        host_.prompts().warning(parent, QStringLiteral("无法生成视频"),
                                QStringLiteral("当前分镜没有有效的首帧图片，请先生成首帧图片。"));
        return;
    }
    // Only jobs of the type `video` count, so a first frame still being generated does not stand
    // in the way of a new clip.
    if (const gt::ActiveTaskFilter jobs = shot_jobs(panel_.current_index, "video"); gt::has_active_task(jobs)) {
        host_.prompts().information(
            parent, QStringLiteral("提示"),
            gt::refusal_text(QStringLiteral("当前分镜已有生成中的视频任务，请勿重复提交。"), jobs));
        return;
    }
    const Json settings = load_settings();
    // A prompt the user has saved comes before a built one. Trimming makes a text of blanks count
    // as none.
    QString prompt = trim_unicode(json_str(*shot, "video_prompt_text_ch"));
    if (prompt.isEmpty())
        prompt = build_video_prompt(*shot, settings);

    const auto anchor = anchor_bound();
    QPointer<ShotActions> self(this);
    GenerateVideoDialog::Options options;
    options.settings = settings;
    options.refresh_callback = [self, anchor, settings]() -> std::optional<QString> {
        // The dialog can outlive the shot and this object, so each of its callbacks tests both
        // before it writes.
        Json* s = anchor->shot();
        if (!self || !s)
            return std::nullopt;
        // The builder is given the live record, so the commit after it makes known what it may
        // have written there.
        const QString text = build_video_prompt(*s, settings);
        self->commit(anchor);
        return text;
    };
    options.save_callback = [self, anchor](const QString& text) {
        // Saves the text without sending anything. For a shot that is gone the callback does
        // nothing, and the status line then does not claim that the prompt was saved.
        Json* s = anchor->shot();
        if (!self || !s)
            return;
        (*s)["video_prompt_text_ch"] = ss(trim_unicode(text));
        self->commit(anchor);
        self->host_.show_status(QStringLiteral("视频最终提示词已保存"), 3000);
    };
    options.ref_images = QStringList{first_frame};
    options.prompts = borrowed(host_.prompts());
    options.assistants = assistants;
    options.model_config = video_model_config;
    // As with the first frame's dialog, the factory borrows the locals for the length of this
    // call, while the accepted handler keeps copies and checks that this object and the dialog
    // still exist.
    host_.dialog_manager().open_dialog<GenerateVideoDialog>(
        [&]() -> QObject* { return new GenerateVideoDialog(prompt, options, parent); },
        [self, anchor](GenerateVideoDialog* dialog) {
            QPointer<GenerateVideoDialog> d(dialog);
            QObject::connect(dialog, &QDialog::accepted, dialog, [self, anchor, d] {
                if (self && d)
                    guarded_call(QStringLiteral("生成视频"),
                                 [&] { self->_on_video_generate_accepted(anchor, d->get_options()); });
            });
        });
}

void ShotActions::_on_video_generate_accepted(const std::shared_ptr<ShotAnchor>& anchor, const Json& options)
{
    // Comes before the record is touched: a refusal here leaves the stored prompt as it was.
    if (!may_send_from(host_, KIND_STORYBOARD))
        return;
    Json* shot = anchor->shot();
    if (!shot) {
        host_.prompts().warning(host_.host_widget(), QStringLiteral("提示"),
                                QStringLiteral("该分镜已不存在，未提交视频任务"));
        return;
    }
    // An empty prompt from the dialog does not erase the stored one; the submission then works
    // from what the record has.
    const QString prompt = trim_unicode(json_str(options, "prompt"));
    if (!prompt.isEmpty()) {
        (*shot)["video_prompt_text_ch"] = ss(prompt);
        commit(anchor);
        shot = anchor->shot();
        if (!shot)
            return;
    }
    host_.show_status(QStringLiteral("正在提交视频生成任务..."));
    // The submission works on a copy; its one record change (the prompt) is
    // handed to the live shot in this thread.
    auto copy = std::make_shared<Json>(*shot);
    // Position, file and project are read here, on the window's thread, and go to the submission
    // as values.
    const int position = anchor->position();
    const QString json_path = storyboard_file();
    const QString project = host_.workspace().project_context();
    // The shots as they stand now, as the submission's thread reads them to
    // tell whose jobs are under way.
    const KeyedRecords shots =
        gt::records_for_claims(host_.workspace().keyed_of(KIND_STORYBOARD, json_path), json_path, position);
    // The first lambda runs in the submission's thread and sees the copy alone. The second carries
    // the prompt from the copy back to the live shot, and _on_video_submit_finished commits it
    // afterwards.
    auto* worker = new GenerationSubmitWorker(
        [copy, position, options, json_path, project, shots] {
            return submit_video_generation_task(*copy, position, options, json_path, true, project, shots);
        },
        [anchor, copy] {
            // The job has been sent even if the shot is gone by now; there is then just no record
            // left to take the prompt.
            Json* live = anchor->shot();
            if (live && copy->contains("video_prompt_text_ch"))
                (*live)["video_prompt_text_ch"] = (*copy)["video_prompt_text_ch"];
        });
    QPointer<ShotActions> self(this);
    connect(worker, &GenerationSubmitWorker::submit_finished, this, [self, anchor](bool ok, const QString& message) {
        if (self)
            guarded_call(QStringLiteral("视频任务提交"), [&] { self->_on_video_submit_finished(anchor, ok, message); });
    });
    // Started after the connection is made, so that even a submission that ends at once is heard.
    worker->start_and_cleanup();
}

void ShotActions::_on_video_submit_finished(const std::shared_ptr<ShotAnchor>& anchor, bool ok, const QString& message)
{
    QWidget* parent = host_.host_widget();
    if (ok) {
        // Makes known the prompt that the worker handed to the live shot. If the shot has gone,
        // commit does nothing and the job is still reported as submitted.
        commit(anchor);
        host_.show_status(QStringLiteral("视频生成任务已提交，可在生成任务管理中查看进度。"), QUEUED_STATUS_MS);
        if (TaskWorkerControl* worker = host_.generation_worker())
            worker->wake_up();
    } else if (message.contains(QStringLiteral("跳过"))) {
        // A message containing 跳过 is a submission passed over, not one that failed, and gets a
        // plain notice. The distinction hangs on that word, so rewording the submission's messages
        // would turn the notice into a failure warning.
        host_.show_status(QString());
        host_.prompts().information(parent, QStringLiteral("提示"), message);
    } else {
        host_.show_status(QString());
        host_.prompts().warning(parent, QStringLiteral("提交失败"), QStringLiteral("视频任务提交失败：") + message);
    }
    // Sent for each of the three outcomes, and after the message boxes have been dismissed, so a
    // listener hears of it once the handling is complete.
    emit video_submission_handled(ok, message);
}

// --- the call log ------------------------------------------------------------------------

void ShotActions::on_video_show_log_click()
{
    QWidget* parent = host_.host_widget();
    // One read at a time: a long journal takes a while, and a second press
    // would only read it all again.
    if (log_reading_) {
        host_.show_status(QStringLiteral("正在读取接口调用日志…"));
        return;
    }
    if (!panel_.current_shot()) {
        host_.prompts().information(parent, QStringLiteral("提示"), QStringLiteral("请先选择一个分镜"));
        return;
    }
    // Position and file are copied now, because the thread must not read the panel and the user
    // may select another shot during the read. The heading later names this position, not the
    // current one.
    const int position = panel_.current_index;
    const QString file = storyboard_file();
    const QString log_path = api_log_path();
    // Settled before the thread starts: a journal that does not exist and one that cannot be
    // opened get different messages, and neither disables the button.
    if (!QFileInfo::exists(log_path)) {
        host_.prompts().information(parent, QStringLiteral("提示"),
                                    QStringLiteral("未找到接口调用日志文件：\n") + log_path);
        return;
    }
    // Opened only to find out whether it can be read. The thread reads the journal by its path.
    QFile f(log_path);
    if (!f.open(QIODevice::ReadOnly)) {
        host_.prompts().error(parent, QStringLiteral("读取失败"),
                              QStringLiteral("读取日志文件失败：") + f.errorString());
        return;
    }
    f.close();
    // The journal only grows: it is read, sorted and matched on a thread of
    // its own, and the newest request's answer is shown.
    struct ShotLog {
        size_t count = 0;
        // False means that `text` shows the newest entries of all shots, and the heading says so.
        bool matched = false;
        QString latest;
        QString text;
    };
    // The button says it is at work until the read is in.
    log_reading_ = true;
    // The panel can be rebuilt during the read, so the answer tests the button before it gives the
    // old text back.
    const QPointer<QPushButton> button(panel_.video_log_btn);
    const QString button_text = button->text();
    button->setEnabled(false);
    button->setText(QStringLiteral("正在读取日志…"));
    host_.show_status(QStringLiteral("正在读取接口调用日志…"));
    run_in_thread<ShotLog>(
        this, QStringLiteral("shot-api-log"),
        [log_path, file, position] {
            // The jobs of this shot name the entries to show; the task list is
            // read here too, off the window's thread.
            QStringList ids;
            // Ids of jobs and ids of shots are kept apart because they are matched differently:
            // the former anywhere in a request, the latter just under the key `shot_id`.
            QStringList shot_ids;
            const QString file_key = gt::task_path_key(file);
            for (const Json& task : gt::get_all_tasks()) {
                const Json* params = json_find(task, "params");
                if (!params || !params->is_object())
                    continue;
                // Tasks store the position they were made for, so this finds the jobs sent while a
                // shot stood at this place. A missing or non-integer index leaves the task out.
                const Json* index = json_find(*params, "shot_index");
                if (!index || !index->is_number_integer() || index->get<long long>() != position)
                    continue;
                // Row 3 exists in each storyboard, so the file must agree too. Without an open
                // file this test falls away and the position alone decides.
                if (!file.isEmpty()) {
                    // The path on the task itself comes first; the one among its parameters is
                    // used just when that is empty.
                    QString path = json_str(task, "json_path");
                    if (path.isEmpty())
                        path = json_str(*params, "json_path");
                    if (gt::task_path_key(path) != file_key)
                        continue;
                }
                // A journal entry may carry any of these, depending on which step wrote it, so
                // each non-empty id is collected once.
                for (const char* key : {"uuid", "task_id", "cap_task_id", gt::SUBMISSION_REQUEST_KEY}) {
                    const QString id = json_str(task, key);
                    if (!id.isEmpty() && !ids.contains(id))
                        ids.append(id);
                }
                const QString shot_id = json_str(*params, "shot_id");
                if (!shot_id.isEmpty() && !shot_ids.contains(shot_id))
                    shot_ids.append(shot_id);
            }
            std::vector<Json> entries = read_api_log(log_path);
            // Newest first, comparing the time stamps as text, which needs a form that runs from
            // the year down to the second. Entries without a stamp compare as empty and go last;
            // equal stamps keep the order of the journal.
            std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
                return json_str(a, "timestamp") > json_str(b, "timestamp");
            });
            std::vector<Json> shown;
            for (const Json& e : entries)
                if (api_log_entry_matches(e, ids, shot_ids))
                    shown.push_back(e);
            ShotLog found;
            found.matched = !shown.empty();
            // With no match the newest entries stand in, at most 30: a journal of 12 entries gives
            // 12. The minimum keeps the range inside the list.
            if (!found.matched)
                shown.assign(entries.begin(), entries.begin() + std::min<size_t>(entries.size(), 30));
            found.count = shown.size();
            // Reached only when the journal holds no entries at all, since the fallback above
            // fills the list otherwise.
            if (shown.empty())
                return found;
            // The list is sorted newest first, so its first entry has the latest time. It is empty
            // when that entry has no stamp, and the heading then says 未知.
            found.latest = json_str(shown.front(), "timestamp");
            QStringList bodies;
            for (const Json& e : shown)
                bodies.append(qs(dump_file_form(e, 2)));
            found.text = bodies.join(QLatin1Char('\n') + QString(80, QLatin1Char('-')) + QLatin1Char('\n'));
            return found;
        },
        [this, position, button, button_text](ShotLog& read) {
            // Lowered before the early return below, so that an empty journal does not block the
            // next press.
            log_reading_ = false;
            if (button) {
                button->setText(button_text);
                button->setEnabled(true);
            }
            host_.show_status(QString());
            QWidget* window = host_.host_widget();
            if (read.count == 0) {
                host_.prompts().information(window, QStringLiteral("提示"), QStringLiteral("未找到任何接口调用日志"));
                return;
            }
            const QString latest = read.latest.isEmpty() ? QStringLiteral("未知") : read.latest;
            // Positions count from zero and the heading counts from one, so the shot at position 4
            // is called the fifth.
            const QString heading =
                read.matched
                    ? QStringLiteral("当前分镜：第 %1 个，匹配到 %2 条相关日志，最新日志时间：%3")
                          .arg(position + 1)
                          .arg(read.count)
                          .arg(latest)
                    : QStringLiteral("当前分镜：第 %1 个，未匹配到相关日志，显示最近 %2 条全部日志，最新日志时间：%3")
                          .arg(position + 1)
                          .arg(read.count)
                          .arg(latest);
            open_shot_api_log(heading, read.text, window, &host_.dialog_manager());
        });
}

// --- modification and history ------------------------------------------------------------------

void ShotActions::on_modify_image(const QString& field, const QString& image_path)
{
    if (!panel_.current_shot())
        return;
    // The same folder name goes into `save_dir`, where the modified picture is stored, and into
    // `history_subdir`, so both lead to the history of one picture.
    const QString subdir = history_subdir_of(field);
    Json context = Json::object();
    context["target"] = "storyboard_image";
    context["shot_index"] = panel_.current_index;
    context["json_path"] = ss(storyboard_file());
    context["save_dir"] = ss(modification_dir(subdir));
    // The first frame is passed without a field, and the scene image and the tail frame name
    // theirs. on_history_image differs: it names the field for all three.
    if (field != FIELD_FIRST_FRAME)
        context["storyboard_field"] = ss(field);
    context["history_subdir"] = ss(subdir);
    host_.on_modify_image(image_path, context);
}

void ShotActions::on_history_image(const QString& field, const QString& image_path)
{
    if (!panel_.current_shot())
        return;
    // The shot it is opened from: a picture made again from the history goes
    // to that shot and field wherever the shot stands by then.
    const Json context = {{"target", "storyboard_image"},
                          {"shot_index", panel_.current_index},
                          {"storyboard_field", ss(field)},
                          {"json_path", ss(storyboard_file())},
                          {"history_subdir", ss(history_subdir_of(field))}};
    // The context's `shot_index` is fixed at this moment. The anchor serves the answer, which may
    // come after the shots have been reordered.
    const auto anchor = anchor_bound();
    QPointer<ShotActions> self(this);
    host_.select_history_image(image_path, context, [self, anchor, field](const QString& path) {
        // Looked up when a picture is chosen, not when the history opens. An empty path means that
        // none was chosen and changes nothing.
        Json* shot = anchor->shot();
        if (!self || !shot || path.isEmpty())
            return;  // the shot is gone: the picture has nowhere to go
        guarded_call(QStringLiteral("应用历史修改图"), [&] {
            (*shot)[ss(field)] = ss(path);
            self->commit(anchor);
            // The panel shows it when that shot is still the one selected.
            if (self->on_show(anchor))
                self->panel_.update_data(anchor->document(), anchor->position());
        });
    });
}

// --- tail frames -------------------------------------------------------------------------

void ShotActions::on_extract_tail_frame_click()
{
    Json* shot = panel_.current_shot();
    if (!shot)
        return;
    QWidget* parent = host_.host_widget();
    const QVariant data = panel_.tail_source_combo->currentData();
    // An invalid value would turn into 0 below and silently take the first shot as the source, so
    // it is refused here.
    if (panel_.tail_source_combo->currentIndex() < 0 || !data.isValid()) {
        host_.prompts().warning(parent, QStringLiteral("提示"), QStringLiteral("请先选择来源分镜"));
        return;
    }
    const int source = data.toInt();
    // The combo holds a position noted when it was filled. The list may have become shorter since,
    // so the position is checked against the present one.
    const Json* shots = document_records(panel_.storyboard().get(), KIND_STORYBOARD);
    if (!shots || source < 0 || source >= static_cast<int>(shots->size()) ||
        !(*shots)[static_cast<size_t>(source)].is_object()) {
        host_.prompts().warning(parent, QStringLiteral("提示"), QStringLiteral("来源分镜无效"));
        return;
    }
    const Json& source_shot = (*shots)[static_cast<size_t>(source)];
    QString video;
    // The first key with a text wins, in this order, and its file is not tested yet. A missing
    // file under the first key is reported below; the later keys are not tried in its place.
    for (const char* key : {"ch_video_file_path", "en_video_file_path", "video_file_path"}) {
        video = json_str(source_shot, key);
        if (!video.isEmpty())
            break;
    }
    video = normalize_path(video);
    if (video.isEmpty()) {
        host_.prompts().warning(parent, QStringLiteral("提示"), QStringLiteral("来源分镜没有视频文件路径"));
        return;
    }
    if (!is_file_path_valid(video)) {
        host_.prompts().warning(parent, QStringLiteral("提示"), QStringLiteral("来源分镜视频文件不存在:\n") + video);
        return;
    }
    const QString file = storyboard_file();
    // Without a storyboard file the frames go beside the first-frame folder: absolutePath of that
    // folder is its parent.
    const QString base =
        file.isEmpty() ? QFileInfo(_get_first_frame_save_dir()).absolutePath() : QFileInfo(file).absolutePath();
    const QString folder = QDir(base).filePath(QStringLiteral("尾帧参考图"));
    // The anchor stands for the bound shot, which receives the frame. The shot the clip comes from
    // is only read, and its data is copied out before the thread starts.
    const auto anchor = anchor_bound();
    host_.show_status(QStringLiteral("正在提取参考图..."));
    // A frame every half second of the clip, each a seek, a decode and a
    // JPEG: seconds for a minute's clip. A worker extracts them while a
    // progress window (which holds the window's input) counts them and
    // offers 取消.
    struct Extraction {
        // Window and worker share these without a lock, hence the atomics. The shared_ptr keeps
        // them alive until the last user is done, even if the progress window closes first.
        std::atomic_bool cancel{false};
        std::atomic_int done{0};
        std::atomic_int total{0};
    };
    auto job = std::make_shared<Extraction>();
    // With minimum and maximum both 0 the bar shows activity without a percentage until the worker
    // has reported how many frames there are.
    auto* progress = new QProgressDialog(QStringLiteral("正在提取参考图..."), QStringLiteral("取消"), 0, 0, parent);
    progress->setObjectName(QStringLiteral("tail_frame_progress"));
    progress->setWindowTitle(QStringLiteral("提取参考图"));
    progress->setWindowModality(Qt::WindowModal);
    // By default QProgressDialog waits some seconds before it appears; 0 shows it at once.
    progress->setMinimumDuration(0);
    // Otherwise reaching the last frame would reset and hide the window while the worker is still
    // finishing. It is closed when the answer arrives.
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    QObject::connect(progress, &QProgressDialog::canceled, progress, [job] { job->cancel = true; });
    // The shot's actions going away (the page rebuilt, the window closing) take it along.
    QObject::connect(this, &QObject::destroyed, progress, &QObject::deleteLater);
    // The worker may not touch widgets, so it just stores its counts and this timer fetches them
    // ten times a second. As a child of the progress window it stops with it.
    auto* tick = new QTimer(progress);
    QObject::connect(tick, &QTimer::timeout, progress, [progress, job] {
        progress->setMaximum(job->total.load());
        progress->setValue(job->done.load());
    });
    tick->start(100);
    progress->show();
    const QString prefix = tail_frame_name_prefix(shot_id_or(source_shot, QString()), source, video);
    run_in_thread<QStringList>(
        this, QStringLiteral("tail-frames"),
        [job, video, folder, prefix] {
            // The callback refers to the job without owning it, which holds because the
            // surrounding lambda keeps it alive throughout the call. The extraction gets the
            // address of the same flag that the 取消 button sets.
            return extract_tail_frames(
                video, folder, 0.5, prefix,
                [&job = *job](int done, int total) {
                    job.total = total;
                    job.done = done;
                },
                &job->cancel);
        },
        [this, anchor, job, progress = QPointer<QProgressDialog>(progress)](QStringList& frames) {
            if (progress)
                progress->deleteLater();
            // The flag is read when the result is in, so a cancel pressed during the very last
            // frame still counts and the frames are not offered.
            _on_tail_frames_extracted(anchor, frames, job->cancel.load());
        },
        [job] { job->cancel = true; });
}

void ShotActions::_on_tail_frames_extracted(const std::shared_ptr<ShotAnchor>& anchor, const QStringList& frames,
                                            bool cancelled)
{
    QWidget* parent = host_.host_widget();
    // Tested before the empty list: a cancelled run may return few frames or none, and that must
    // not be reported as a failure to extract.
    if (cancelled) {
        host_.show_status(QStringLiteral("已取消提取参考图"));
        return;
    }
    host_.show_status(QString());
    if (frames.isEmpty()) {
        host_.prompts().warning(parent, QStringLiteral("提示"), QStringLiteral("无法从视频中提取参考图"));
        return;
    }
    QPointer<ShotActions> self(this);
    host_.dialog_manager().open_dialog<TailFrameSelectorDialog>(
        [&]() -> QObject* { return new TailFrameSelectorDialog(frames, parent); },
        [self, anchor](TailFrameSelectorDialog* dialog) {
            // The path is read from the dialog at the moment it is accepted, and the anchor brings
            // it to the shot that asked for the frames.
            QPointer<TailFrameSelectorDialog> d(dialog);
            QObject::connect(dialog, &QDialog::accepted, dialog, [self, anchor, d] {
                if (self && d)
                    guarded_call(QStringLiteral("选择参考帧"),
                                 [&] { self->_on_tail_frame_selected(anchor, d->get_selected_path()); });
            });
        });
}

void ShotActions::_on_tail_frame_selected(const std::shared_ptr<ShotAnchor>& anchor, const QString& path)
{
    Json* shot = anchor->shot();
    // Without a selected frame the old reference stays.
    if (path.isEmpty() || !shot)
        return;
    (*shot)["tail_frame_ref_path"] = ss(path);
    if (on_show(anchor))
        panel_.update_tail_frame_preview(path);
    commit(anchor);
}

void ShotActions::on_clear_tail_frame_click()
{
    Json* shot = panel_.current_shot();
    if (!shot)
        return;
    // The question is put only when there is something to lose; an empty reference passes straight
    // on.
    if (!json_str(*shot, "tail_frame_ref_path").isEmpty() &&
        !host_.prompts().ask_yes_no(host_.host_widget(), QStringLiteral("确认清除"),
                                    QStringLiteral("确定要清除已选择的尾帧参考图吗？")))
        return;
    // The question keeps events running, so the shot is asked for again after it instead of using
    // the pointer from before.
    shot = panel_.current_shot();
    if (!shot)
        return;
    (*shot)["tail_frame_ref_path"] = "";
    // The key stays with an empty text, whereas delete_media removes its key. The extracted frame
    // stays on disk.
    panel_.update_tail_frame_preview(QString());
    commit(anchor_bound());
}

void ShotActions::on_use_tail_frame_as_first_frame()
{
    Json* shot = panel_.current_shot();
    if (!shot)
        return;
    QWidget* parent = host_.host_widget();
    const QString tail = trim_unicode(json_str(*shot, "tail_frame_ref_path"));
    if (tail.isEmpty()) {
        host_.prompts().warning(parent, QStringLiteral("提示"), QStringLiteral("请先提取并选择一帧参考图"));
        return;
    }
    if (!is_file_path_valid(tail)) {
        host_.prompts().warning(parent, QStringLiteral("提示"), QStringLiteral("参考图文件不存在:\n") + tail);
        return;
    }
    // Fixed before the question, so the answer applies to the shot whose frame was checked, even
    // if it has moved.
    const auto anchor = anchor_bound();
    if (!host_.prompts().ask_yes_no(parent, QStringLiteral("确认替换"),
                                    QStringLiteral("确定要使用选中的参考帧替换当前分镜的视频首帧图吗？")))
        return;
    shot = anchor->shot();
    if (!shot)
        return;
    (*shot)["img_file_path"] = ss(tail);
    // Both fields now name the same file: the frame is not copied, so deleting that file would
    // take away both pictures.
    if (on_show(anchor))
        panel_.update_image_preview(tail);
    commit(anchor);
    host_.prompts().information(parent, QStringLiteral("完成"),
                                QStringLiteral("已使用选中参考帧替换当前分镜的视频首帧图"));
}

// --- narration ---------------------------------------------------------------------------

void ShotActions::on_translate_narration()
{
    if (!panel_.current_shot())
        return;
    QWidget* parent = host_.host_widget();
    // Read from the box and not from the record, so the translation starts from what the user
    // sees.
    const QString chinese = trim_unicode(panel_.speech_edit->toPlainText());
    if (chinese.isEmpty()) {
        host_.prompts().information(parent, QStringLiteral("提示"), QStringLiteral("中文旁白为空，无法翻译"));
        return;
    }
    // The translator set on this object comes first, then the panel's, and last the shared one.
    std::shared_ptr<GenerationAssistants> translator =
        assistants ? assistants : (panel_.assistants ? panel_.assistants : generation_assistants());
    const auto anchor = anchor_bound();
    QPointer<ShotActions> self(this);
    // Covers the opening of the dialog only. The answer comes later, outside this block, and is
    // guarded on its own.
    try {
        translator->translate_dialogue_with_dialog(
            &panel_, chinese, QString(), QString(), QStringLiteral("旁白"),
            trim_unicode(panel_.speech_en_edit->toPlainText()), [self, anchor](const std::optional<QString>& text) {
                if (self)
                    guarded_call(QStringLiteral("翻译旁白"), [&] { self->_apply_translated_narration(anchor, text); });
            });
    } catch (const std::exception& e) {
        get_logger("shot_actions")->warn("translate narration: {}", e.what());
        host_.prompts().error(parent, QStringLiteral("翻译失败"),
                              QStringLiteral("打开翻译对话框时出错：\n") + QString::fromUtf8(e.what()));
    }
}

void ShotActions::_apply_translated_narration(const std::shared_ptr<ShotAnchor>& anchor,
                                              const std::optional<QString>& text)
{
    Json* shot = anchor->shot();
    // No text means the dialog was left without a result; an empty translation is treated the same
    // way and keeps the present one.
    if (!text || text->isEmpty() || !shot)
        return;  // nothing to write, or the shot is gone
    // Writing the record here as well would commit the same change twice. When another shot is on
    // show, its box must not be touched, so the record is written directly below.
    if (on_show(anchor)) {
        // The box's change handler stores it and commits.
        panel_.speech_en_edit->setPlainText(*text);
        return;
    }
    (*shot)["speech_en"] = ss(*text);
    commit(anchor);
}

// --- narration audio ---------------------------------------------------------------------

void ShotActions::on_select_narration_audio(const QString& language)
{
    if (!panel_.current_shot())
        return;
    const auto anchor = anchor_bound();
    // The panel may offer a folder to start in; without that callback the start is left empty.
    const QString start = panel_.audio_default_dir ? panel_.audio_default_dir() : QString();
    const QString title =
        language == QLatin1String("ch") ? QStringLiteral("选择中文旁白音频") : QStringLiteral("选择外语旁白音频");
    const QString chosen = host_.prompts().open_file_name(
        host_.host_widget(), title, start, QStringLiteral("音频文件 (*.mp3 *.wav *.m4a);;所有文件 (*.*)"));
    // A choice is dropped when the panel has moved on to another shot, for
    // _set_narration_audio_path writes to the shot bound at that time and would give the audio to
    // the wrong one.
    if (chosen.isEmpty() || !on_show(anchor))
        return;
    _set_narration_audio_path(language, chosen);
}

void ShotActions::_set_narration_audio_path(const QString& language, const QString& path)
{
    Json* shot = panel_.current_shot();
    if (!shot)
        return;
    // Just `ch` means the Chinese narration; another value is taken as the foreign one. The key
    // and the audio box are chosen by the same test, so they cannot disagree.
    const bool chinese = language == QLatin1String("ch");
    // An empty path stands for removal and is stored as it is, without passing through
    // normalize_path.
    const QString stored = path.isEmpty() ? QString() : normalize_path(path);
    (*shot)[chinese ? "speech_audio_path" : "speech_en_audio_path"] = ss(stored);
    (chinese ? panel_.speech_audio : panel_.speech_en_audio)->set_path(stored);
    commit(anchor_bound());
}

void ShotActions::on_delete_narration_audio(const QString& language)
{
    Json* shot = panel_.current_shot();
    if (!shot)
        return;
    const char* key = language == QLatin1String("ch") ? "speech_audio_path" : "speech_en_audio_path";
    // With no path recorded there is nothing to confirm, so the question does not appear.
    if (json_str(*shot, key).isEmpty())
        return;
    if (!host_.prompts().ask_yes_no(host_.host_widget(), QStringLiteral("确认删除"),
                                    QStringLiteral("确定要删除已记录的旁白音频路径吗？")))
        return;
    // Stores an empty path, which leaves the key in the record and the audio file on disk.
    _set_narration_audio_path(language, QString());
}

void ShotActions::on_play_narration_audio(const QString& language)
{
    Json* shot = panel_.current_shot();
    if (!shot)
        return;
    const QString path =
        json_str(*shot, language == QLatin1String("ch") ? "speech_audio_path" : "speech_en_audio_path");
    // An empty path fails here too, so a shot without narration audio gets this message instead of
    // a player.
    if (!is_file_path_valid(path)) {
        host_.prompts().warning(host_.host_widget(), QStringLiteral("提示"), QStringLiteral("音频文件不存在或无效"));
        return;
    }
    open_audio_player(host_.host_widget(), path, &host_.dialog_manager());
}

void install_shot_actions(ViewHost& host, ShotDetailView* panel)
{
    // The hooks exist in DetailPanel alone; another kind of view, or a null panel, is left as it
    // is. The new object is a child of the panel through its constructor and is destroyed with it,
    // so nobody has to keep the pointer.
    if (auto* detail = dynamic_cast<DetailPanel*>(panel))
        (new ShotActions(host, *detail))->install();
}

}  // namespace cq
