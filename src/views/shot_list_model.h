// The shot list as a model over the open storyboard: one row per shot, in
// document order, with roles for everything a card shows. It follows the
// Workspace's signals row by row (inserts, removals, moves and edits become
// the matching row signals; only a replaced document resets it), so a
// one-shot operation never rebuilds thousands of rows.
//
// What a row shows is computed when it is first asked for and kept until
// the shot changes, in two halves: its texts (all the list's layout needs,
// read from the record alone), and its states (the media ask the disk, the
// generating marks the task list's in-process copy), computed only for rows
// that are drawn. A renumbering that touches a thousand rows then costs a
// thousand record reads, not four thousand file checks. The generating
// marks follow the task list itself: whoever starts or ends a job, a drawn
// mark that is no longer true is drawn again.
#pragma once

#include "data/json_values.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cq {

class Workspace;

class ShotListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ShotIndexRole = Qt::UserRole + 1,  // int: the shot's position (the rows' item data {index})
        ShotIdRole,                        // QString: `storyboard`
        SceneNameRole,                     // QString: `scene_name`
        ColorTagRole,                      // QString: one of COLOR_MAP's values, else empty
        FirstFrameStatusRole,              // int: MediaStatus of `img_file_path`
        VideoStatusRole,                   // int: MediaStatus of `ch_video_file_path`
        ChAudioStatusRole,                 // int: AudioStatus of the dialogue's Chinese audio
        EnAudioStatusRole,                 // int: AudioStatus of the dialogue's English audio
        DialogueLinesRole,                 // QVariantList of {text, narration: bool}
        // QString: equal for two rows exactly when their cards lay out alike
        // (scene line shown, the dialogue lines), so a card's height can be
        // measured once per look instead of once per row and layout.
        CardLayoutKeyRole,
    };
    enum MediaStatus { MediaMissing = 0, MediaPresent, MediaNew, MediaGenerating };
    enum AudioStatus { AudioNone = -1, AudioMissing = 0, AudioPresent = 1 };

    // The job types ("image", "video") running for the shot at `row` of the
    // storyboard at `storyboard_path`.
    using ActiveJobs = std::function<QSet<QString>(int row, const QString& storyboard_path)>;

    // `active_jobs` empty: the task list of the program folder, looked at
    // once a second (follow_task_list).
    explicit ShotListModel(Workspace& workspace, ActiveJobs active_jobs = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Rows move inside the list only (the drag reorder).
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

    // The comparison with another storyboard: a row whose first frame
    // (video) path is non-empty and not in the set shows it as new. Active
    // from a successful compare, even with empty sets, until it is cleared
    // or the rows change (an insert, removal, move or a new document).
    void set_comparison(QSet<QString> image_paths, QSet<QString> video_paths);
    void clear_comparison();
    bool comparison_active() const { return comparison_active_; }
    const QSet<QString>& compare_image_paths() const { return compare_images_; }
    const QSet<QString>& compare_video_paths() const { return compare_videos_; }

    // Reads the generating marks (and the media on disk) again for every row,
    // announcing only the rows whose look changed.
    void refresh_states();
    // Forgets what row `row` showed and draws it again from its shot;
    // nothing outside the list.
    void refresh_row(int row);
    // Once the task list has changed since the last look (with `active_jobs`
    // given: at every call), draws again the drawn rows whose generating
    // mark is no longer true; the media on disk are not read for the others.
    void follow_task_list();

private:
    struct Card {
        QString id;
        QString scene;
        QString color_tag;
        QVariantList lines;
        QString layout_key;
        bool has_states = false;
        MediaStatus first_frame = MediaMissing;
        MediaStatus video = MediaMissing;
        AudioStatus ch_audio = AudioNone;
        AudioStatus en_audio = AudioNone;
        bool operator==(const Card& other) const;
    };
    // The row's card; with `states`, its media and generating states too.
    const Card& card(int row, bool states) const;
    Card build_card(int row) const;
    void add_states(Card& c, int row) const;
    void reset_rows();
    void on_inserted(const QString& kind, int first, int count);
    void on_removed(const QString& kind, int first, int count);
    void on_moved(const QString& kind, int from, int to);
    void on_changed(const QString& kind, int first, int last);
    void on_renumbered(const QString& kind, int first, int last);

    // The job types of the task list by the shot they are found for.
    QSet<QString> task_list_jobs(int row, const QString& storyboard_path) const;

    Workspace& workspace_;
    ActiveJobs active_jobs_;
    struct Jobs {
        std::shared_ptr<const Json> tasks;  // the task list they were read from
        QString path;
        QHash<int, QSet<QString>> by_shot;
    };
    mutable std::optional<Jobs> jobs_;            // forgotten at every change of the shots
    bool own_task_list_ = false;                  // the jobs are the program folder's task list
    std::shared_ptr<const Json> followed_tasks_;  // the task list follow_task_list last looked at
    int rows_ = 0;                                // the rows the views were told about
    mutable std::vector<std::optional<Card>> cards_;
    bool comparison_active_ = false;
    QSet<QString> compare_images_;
    QSet<QString> compare_videos_;
};

// The accessible text of a row: shot id, scene, which media are present,
// and what is being generated.
QString shot_row_accessible_text(const QModelIndex& index);

}  // namespace cq
