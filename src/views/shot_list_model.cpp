/*
 * Serves each storyboard row from an optional cached card in cards_, filled on demand and emptied
 * when its record changes. build_card reads the record's texts; add_states adds file and job
 * states the first time a state role is asked for. Workspace signals keep rows_ and cards_ the
 * same length, with every change of length made between the matching Qt begin and end calls. The
 * job lookup in jobs_ is shared by all rows and has to be dropped before a row signal reaches the
 * views, so the order of the connections matters. Comparison changes and the task list timer look
 * again at rows whose states were already read, and leave the rest to be filled later.
 */
#include "views/shot_list_model.h"

#include "data/crash_guard.h"
#include "data/data_records.h"
#include "data/dialogue_emotions.h"
#include "data/path_utils.h"
#include "generation/generation_tasks.h"
#include "workspace/workspace.h"

#include <QTimer>

namespace cq {
namespace {

// Green when one dialogue line's file of the language exists, red when none
// does; no pill without dialogue lines.
ShotListModel::AudioStatus audio_status(const Json& lines, const char* key)
{
    // A missing list and an empty one both give AudioNone, which makes the readers leave the entry
    // out. AudioMissing would show it in red.
    if (!lines.is_array() || lines.empty())
        return ShotListModel::AudioNone;
    // One valid file is enough: with three lines of which the second alone has audio, the answer
    // is AudioPresent. A list holding no objects ends as AudioMissing.
    for (const Json& line : lines) {
        if (line.is_object() && is_file_path_valid(json_str(line, key)))
            return ShotListModel::AudioPresent;
    }
    return ShotListModel::AudioMissing;
}

// One record can give no entry, one or two, with the speech before the narration. Speaker "A",
// ch_speech "hi" and speech "later" give "A：hi" and then "旁白：later".
QVariantList dialogue_lines(const Json& lines)
{
    QVariantList out;
    if (!lines.is_array())
        return out;
    for (const Json& line : lines) {
        if (!line.is_object())
            continue;
        const QString text = json_str(line, "ch_speech");
        if (!text.isEmpty()) {
            const QString speaker = json_str(line, "speaker");
            // The mood as the dialogue editor names it, without its provider.
            const QString emotion = emotion_name(json_str(line, "emotion"));
            QString shown = (speaker.isEmpty() ? QStringLiteral("对话") : speaker) + QStringLiteral("：") + text;
            // The suffix alone goes through arg(), so a "%1" inside the dialogue is not taken for
            // a placeholder.
            if (!emotion.isEmpty())
                shown += QStringLiteral("（%1）").arg(emotion);
            out.append(QVariantMap{{QStringLiteral("text"), shown}, {QStringLiteral("narration"), false}});
        }
        const QString narration = json_str(line, "speech");
        if (!narration.isEmpty())
            out.append(QVariantMap{{QStringLiteral("text"), QStringLiteral("旁白：") + narration},
                                   {QStringLiteral("narration"), true}});
    }
    return out;
}

}  // namespace

// refresh_states relies on this to decide whether a row is announced, so a new visible field has
// to be compared here too. layout_key is left out because it derives from scene and lines.
bool ShotListModel::Card::operator==(const Card& other) const
{
    return id == other.id && scene == other.scene && color_tag == other.color_tag && lines == other.lines &&
           has_states == other.has_states && first_frame == other.first_frame && video == other.video &&
           ch_audio == other.ch_audio && en_audio == other.en_audio;
}

ShotListModel::ShotListModel(Workspace& workspace, ActiveJobs active_jobs, QObject* parent)
    : QAbstractListModel(parent), workspace_(workspace), active_jobs_(std::move(active_jobs))
{
    // With a callback given, own_task_list_ stays false and no timer runs, so the owner has to
    // call follow_task_list itself. An idle tick of the timer ends after one pointer comparison.
    if (!active_jobs_) {
        active_jobs_ = [this](int row, const QString& path) { return task_list_jobs(row, path); };
        own_task_list_ = true;
        // A job ends in a worker thread, and some roads announce nothing (an
        // automatic run's item skipped while its job was polled): the marks
        // look at the list itself, as the scene and resource pages do.
        auto* follow = new QTimer(this);
        follow->setInterval(1000);
        connect(follow, &QTimer::timeout, this, guarded(QStringLiteral("生成中标记"), [this] { follow_task_list(); }));
        follow->start();
    }
    connect(&workspace_, &Workspace::document_replaced, this, [this](const QString& kind) {
        if (kind == KIND_STORYBOARD)
            reset_rows();
    });
    // Any change of the shots may change which shot a job is found for.
    const auto forget_jobs = [this](const QString& kind) {
        if (kind == KIND_STORYBOARD)
            jobs_.reset();
    };
    // Slots run in the order they were connected. forget_jobs has to come before the row handlers,
    // because their dataChanged can make a view ask for states at once, and those would be read
    // from the old jobs_.
    connect(&workspace_, &Workspace::records_inserted, this, forget_jobs);
    connect(&workspace_, &Workspace::records_removed, this, forget_jobs);
    connect(&workspace_, &Workspace::records_moved, this, forget_jobs);
    connect(&workspace_, &Workspace::records_changed, this, forget_jobs);
    connect(&workspace_, &Workspace::records_renumbered, this, forget_jobs);
    connect(&workspace_, &Workspace::records_inserted, this, &ShotListModel::on_inserted);
    connect(&workspace_, &Workspace::records_removed, this, &ShotListModel::on_removed);
    connect(&workspace_, &Workspace::records_moved, this, &ShotListModel::on_moved);
    connect(&workspace_, &Workspace::records_changed, this, &ShotListModel::on_changed);
    connect(&workspace_, &Workspace::records_renumbered, this, &ShotListModel::on_renumbered);
    // The document may already be open, so the count is read here. No reset is announced, as no
    // view can be attached during construction.
    rows_ = workspace_.record_count(KIND_STORYBOARD);
    cards_.assign(static_cast<size_t>(rows_), std::nullopt);
}

QSet<QString> ShotListModel::task_list_jobs(int row, const QString& storyboard_path) const
{
    // Each job is looked for among the shots once per state of the task
    // list and of the shots, not once per card drawn.
    std::shared_ptr<const Json> tasks = generation_tasks::task_list_snapshot();
    // Snapshots are compared by pointer, not by content. jobs_ holds its snapshot, so that address
    // cannot be reused by a newer list while the cache lives.
    if (!jobs_ || jobs_->tasks != tasks || jobs_->path != storyboard_path) {
        const Json* shots = workspace_.records(KIND_STORYBOARD);
        static const Json none = Json::array();
        // Held in a local so that the raw pointer passed below stays valid for the whole call.
        const std::shared_ptr<const RecordKeys> keys = workspace_.record_keys(KIND_STORYBOARD);
        jobs_ = Jobs{std::move(tasks), storyboard_path,
                     generation_tasks::active_tasks_by_shot(storyboard_path, shots ? *shots : none, keys.get())};
    }
    // A shot without jobs gives an empty set.
    return jobs_->by_shot.value(row);
}

int ShotListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

Qt::ItemFlags ShotListModel::flags(const QModelIndex& index) const
{
    // Rows carry no drop flag; the flag sits on the invalid index, so drops belong to the list and
    // not to a card.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

ShotListModel::Card ShotListModel::build_card(int row) const
{
    Card c;
    // record() is not const, hence the cast; the record is only read here.
    const Json* shot = const_cast<Workspace&>(workspace_).record(KIND_STORYBOARD, row);
    if (!shot || !shot->is_object())
        return c;
    c.id = json_str(*shot, "storyboard");
    c.scene = json_str(*shot, "scene_name");
    c.color_tag = color_tag(*shot);
    c.lines = dialogue_lines(json_array(*shot, "ve_speech_list"));
    // The key holds "+" or "-" for the scene line, then per entry its kind, its text and a
    // separator. A shot with a scene and one dialogue "A：hi" gets "+dA：hi" and U+001F. The scene's
    // text stays out because it is drawn on one elided line and cannot change the height. The
    // width is missing too, so a cache of heights has to be tied to one width.
    c.layout_key = c.scene.isEmpty() ? QStringLiteral("-") : QStringLiteral("+");
    for (const QVariant& line : c.lines) {
        const QVariantMap map = line.toMap();
        c.layout_key += map.value(QStringLiteral("narration")).toBool() ? QLatin1Char('n') : QLatin1Char('d');
        c.layout_key += map.value(QStringLiteral("text")).toString();
        c.layout_key += QChar(0x1f);
    }
    return c;
}

void ShotListModel::add_states(Card& c, int row) const
{
    // Set before the record is checked, so a row without a usable record keeps its default states
    // and is not tried again for every state role.
    c.has_states = true;
    const Json* shot = const_cast<Workspace&>(workspace_).record(KIND_STORYBOARD, row);
    if (!shot || !shot->is_object())
        return;
    const QSet<QString> running = active_jobs_(row, workspace_.path(KIND_STORYBOARD));
    // The order of the checks is the priority: a running job hides the comparison, and the
    // comparison hides the file check. With "a.png" in the compared set, a shot using "b.png" is
    // MediaNew without its file being looked at, while "a.png" goes on to the file check.
    const auto status = [&](const char* key, const QSet<QString>& compared, const QString& job) {
        const QString path = json_str(*shot, key);
        if (running.contains(job))
            return MediaGenerating;
        if (comparison_active_ && !path.isEmpty() && !compared.contains(path))
            return MediaNew;
        return is_file_path_valid(path) ? MediaPresent : MediaMissing;
    };
    c.first_frame = status("img_file_path", compare_images_, QStringLiteral("image"));
    c.video = status("ch_video_file_path", compare_videos_, QStringLiteral("video"));
    const Json& lines = json_array(*shot, "ve_speech_list");
    c.ch_audio = audio_status(lines, "ch_speech_audio_path");
    c.en_audio = audio_status(lines, "en_speech_audio_path");
}

const ShotListModel::Card& ShotListModel::card(int row, bool states) const
{
    // The row is not checked here, so callers have to pass one below rows_. The returned reference
    // points into cards_ and is good until a slot is reset or the vector changes.
    std::optional<Card>& slot = cards_[static_cast<size_t>(row)];
    if (!slot)
        slot = build_card(row);
    if (states && !slot->has_states)
        add_states(*slot, row);
    return *slot;
}

QVariant ShotListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_)
        return {};
    const int row = index.row();
    // Answered before any card is built.
    if (role == ShotIndexRole)
        return row;
    // A new role that reads a state has to be listed here, or it may return the card's defaults.
    const bool states = role == FirstFrameStatusRole || role == VideoStatusRole || role == ChAudioStatusRole ||
                        role == EnAudioStatusRole;
    const Card& c = card(row, states);
    switch (role) {
    case Qt::DisplayRole:
        return c.scene.isEmpty() ? c.id : c.id + QStringLiteral("  ") + c.scene;
    case Qt::AccessibleTextRole:
        // This asks data() for the other roles of the same row, which may fill in the states of
        // the card c refers to. The slot stays where it is, so c remains usable.
        return shot_row_accessible_text(index);
    case ShotIdRole:
        return c.id;
    case SceneNameRole:
        return c.scene;
    case ColorTagRole:
        return c.color_tag;
    case FirstFrameStatusRole:
        return static_cast<int>(c.first_frame);
    case VideoStatusRole:
        return static_cast<int>(c.video);
    case ChAudioStatusRole:
        return static_cast<int>(c.ch_audio);
    case EnAudioStatusRole:
        return static_cast<int>(c.en_audio);
    case DialogueLinesRole:
        return c.lines;
    case CardLayoutKeyRole:
        return c.layout_key;
    default:
        return {};
    }
}

void ShotListModel::set_comparison(QSet<QString> image_paths, QSet<QString> video_paths)
{
    comparison_active_ = true;
    compare_images_ = std::move(image_paths);
    compare_videos_ = std::move(video_paths);
    // add_states reads the members set above, so the refresh comes last.
    refresh_states();
}

void ShotListModel::clear_comparison()
{
    // The row handlers call this after every insert, removal and move. Without the early return
    // each of them would check the files of all the rows already drawn.
    if (!comparison_active_)
        return;
    comparison_active_ = false;
    compare_images_.clear();
    compare_videos_.clear();
    refresh_states();
}

// Builds a second card for each row and compares it with the kept one, so an unchanged row stays
// silent.
void ShotListModel::refresh_states()
{
    int first = -1;
    int last = -1;
    for (int row = 0; row < rows_; ++row) {
        std::optional<Card>& slot = cards_[static_cast<size_t>(row)];
        if (!slot || !slot->has_states)
            continue;  // its states are read when it is next drawn
        Card fresh = build_card(row);
        add_states(fresh, row);
        if (fresh == *slot)
            continue;
        slot = std::move(fresh);
        if (first < 0)
            first = row;
        last = row;
    }
    // One signal spans the first to the last changed row: changes in rows 3 and 9 announce 3 to 9,
    // including unchanged rows between them.
    if (first >= 0)
        emit dataChanged(index(first), index(last));
}

void ShotListModel::follow_task_list()
{
    if (own_task_list_) {
        std::shared_ptr<const Json> tasks = generation_tasks::task_list_snapshot();
        if (tasks == followed_tasks_)
            return;
        followed_tasks_ = std::move(tasks);
    }
    const QString path = workspace_.path(KIND_STORYBOARD);
    for (int row = 0; row < rows_; ++row) {
        std::optional<Card>& slot = cards_[static_cast<size_t>(row)];
        if (!slot || !slot->has_states)
            continue;
        const QSet<QString> running = active_jobs_(row, path);
        // A mark and its job have to agree for both media. A first frame marked as generating with
        // no "image" job running fails the test, and so does a running job without its mark.
        if ((slot->first_frame == MediaGenerating) == running.contains(QStringLiteral("image")) &&
            (slot->video == MediaGenerating) == running.contains(QStringLiteral("video")))
            continue;
        // The texts are kept; the next request for a state role runs add_states again.
        slot->has_states = false;
        emit dataChanged(index(row), index(row));
    }
}

void ShotListModel::refresh_row(int row)
{
    if (row < 0 || row >= rows_)
        return;
    cards_[static_cast<size_t>(row)].reset();
    emit dataChanged(index(row), index(row));
}

void ShotListModel::reset_rows()
{
    beginResetModel();
    rows_ = workspace_.record_count(KIND_STORYBOARD);
    cards_.assign(static_cast<size_t>(rows_), std::nullopt);
    // forget_jobs is not connected to document_replaced, so the lookup is dropped here.
    jobs_.reset();
    // A new document ends a comparison, as every rebuild of the list did.
    comparison_active_ = false;
    // Cleared by hand, because clear_comparison would emit dataChanged in the middle of the reset.
    compare_images_.clear();
    compare_videos_.clear();
    endResetModel();
}

void ShotListModel::on_inserted(const QString& kind, int first, int count)
{
    // first equal to rows_ is allowed and appends.
    if (kind != KIND_STORYBOARD || count <= 0 || first < 0 || first > rows_)
        return;
    // Qt takes an inclusive last row: first 2 and count 3 announce rows 2 to 4.
    beginInsertRows(QModelIndex(), first, first + count - 1);
    rows_ += count;
    cards_.insert(cards_.begin() + first, static_cast<size_t>(count), std::nullopt);
    endInsertRows();
    clear_comparison();  // a comparison lasts until the list changes its rows
}

void ShotListModel::on_removed(const QString& kind, int first, int count)
{
    if (kind != KIND_STORYBOARD || count <= 0 || first < 0 || first + count > rows_)
        return;
    beginRemoveRows(QModelIndex(), first, first + count - 1);
    rows_ -= count;
    cards_.erase(cards_.begin() + first, cards_.begin() + first + count);
    endRemoveRows();
    // Called after endRemoveRows, since it can emit dataChanged, which views must not get while a
    // removal is under way.
    clear_comparison();
}

void ShotListModel::on_moved(const QString& kind, int from, int to)
{
    if (kind != KIND_STORYBOARD || from == to || from < 0 || to < 0 || from >= rows_ || to >= rows_)
        return;
    // Qt names the row the moved one goes before, counted before the move.
    const int destination = to > from ? to + 1 : to;
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), destination);
    // `to` is the position after the move, so it needs no correction once the card is taken out: A
    // B C D with 0 to 2 becomes B C D, then B C A D. The card travels with its row and is not read
    // again.
    std::optional<Card> moving = std::move(cards_[static_cast<size_t>(from)]);
    cards_.erase(cards_.begin() + from);
    cards_.insert(cards_.begin() + to, std::move(moving));
    endMoveRows();
    clear_comparison();
}

void ShotListModel::on_changed(const QString& kind, int first, int last)
{
    if (kind != KIND_STORYBOARD || first < 0 || first >= rows_)
        return;
    // A range reaching past the known rows is clipped, while one starting outside them is ignored.
    last = std::min(last, rows_ - 1);
    for (int row = first; row <= last; ++row)
        cards_[static_cast<size_t>(row)].reset();
    // No roles are named, so views take everything about these rows as changed, including their
    // height.
    emit dataChanged(index(first), index(last));
}

// A renumbering touches a thousand rows at once: their cards keep everything
// but the id, so the list's layout (which measures every card) stays cheap.
void ShotListModel::on_renumbered(const QString& kind, int first, int last)
{
    if (kind != KIND_STORYBOARD || first < 0 || first >= rows_)
        return;
    last = std::min(last, rows_ - 1);
    const Json* shots = workspace_.records(KIND_STORYBOARD);
    for (int row = first; row <= last; ++row) {
        std::optional<Card>& slot = cards_[static_cast<size_t>(row)];
        // An empty slot needs nothing: it reads the new id when it is built.
        if (!slot)
            continue;
        const Json* shot =
            shots && row < static_cast<int>(shots->size()) ? &(*shots)[static_cast<size_t>(row)] : nullptr;
        if (shot && shot->is_object())
            slot->id = json_str(*shot, "storyboard");
        else
            slot.reset();
    }
    // Only the roles that contain the id are named. The layout key does not depend on it, so
    // measured heights stay right.
    emit dataChanged(index(first), index(last), {Qt::DisplayRole, Qt::AccessibleTextRole, ShotIdRole});
}

QString shot_row_accessible_text(const QModelIndex& index)
{
    if (!index.isValid())
        return {};
    // A role the model does not answer converts to 0, which is MediaMissing and reads as 缺.
    const auto media = [&](int role, const QString& what) {
        switch (index.data(role).toInt()) {
        case ShotListModel::MediaGenerating:
            return QStringLiteral("%1生成中").arg(what);
        case ShotListModel::MediaNew:
            return QStringLiteral("新%1").arg(what);
        case ShotListModel::MediaPresent:
            return QStringLiteral("有%1").arg(what);
        default:
            return QStringLiteral("缺%1").arg(what);
        }
    };
    // Shot 3 in scene "Hall" with an image, a running video job and no dialogue reads "分镜 3，场景
    // Hall，有首帧图，视频生成中".
    QStringList parts{QStringLiteral("分镜 %1").arg(index.data(ShotListModel::ShotIdRole).toString())};
    const QString scene = index.data(ShotListModel::SceneNameRole).toString();
    if (!scene.isEmpty())
        parts << QStringLiteral("场景 %1").arg(scene);
    parts << media(ShotListModel::FirstFrameStatusRole, QStringLiteral("首帧图"))
          << media(ShotListModel::VideoStatusRole, QStringLiteral("视频"));
    const auto audio = [&](int role, const QString& what) {
        const int s = index.data(role).toInt();
        if (s != ShotListModel::AudioNone)
            parts << (s == ShotListModel::AudioPresent ? QStringLiteral("有%1") : QStringLiteral("缺%1")).arg(what);
    };
    audio(ShotListModel::ChAudioStatusRole, QStringLiteral("中文音频"));
    audio(ShotListModel::EnAudioStatusRole, QStringLiteral("英文音频"));
    return parts.join(QStringLiteral("，"));
}

}  // namespace cq
