// The entries a batch selection offers, one per record (or per image field
// of a record), built from a copy of the document's list taken when the
// batch is asked for:
//  - BatchItemId names an entry by position: a shot or scene index, (scene
//    index, set-up index) for camera images, (index, image field) for
//    character and prop sheets. Two records with one name stay apart;
//  - an entry's final prompt is the record's stored one, else the prompt
//    rules' text, built only when it is first needed (a 2,000-shot list opens
//    without building 2,000 prompts; the run builds the same text from the
//    same copy);
//  - refresh_prompt rebuilds it from the record as it stands then (the live
//    record when the caller can still find it).
// No widgets; any thread, but the items' functions run where they are called.
#pragma once

#include "data/json_values.h"
#include "workspace/undo_history.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cq {

// The colour tags of records, in menu order: tag, label, colour.
struct ColorTagEntry {
    const char* tag;
    const char* label;
    const char* hex;
};
inline constexpr ColorTagEntry BATCH_COLOR_TAGS[] = {{"red", "红", "#f44336"},
                                                     {"yellow", "黄", "#FFC107"},
                                                     {"green", "绿", "#4CAF50"},
                                                     {"blue", "蓝", "#2196F3"},
                                                     {"gray", "灰", "#9E9E9E"}};
// The entry of a tag, or nullptr for any other value.
const ColorTagEntry* color_tag_entry(const QString& tag);

enum class BatchKind { FirstFrames, SceneWholeViews, CameraImages, CharacterImages, PropImages, Videos, Audio };

struct BatchItemId {
    int index = -1;  // shot, scene, character or prop position
    int sub = -1;    // camera set-up position (camera images)
    QString field;   // image field (character and prop sheets)

    // The key of the entry in the options' "prompts" map: "3", "3,1"
    // (scene, set-up) or "3,img_file_path".
    QString key() const;
    bool operator==(const BatchItemId& o) const { return index == o.index && sub == o.sub && field == o.field; }
    bool operator!=(const BatchItemId& o) const { return !(*this == o); }
    bool operator<(const BatchItemId& o) const;
};

// The dialog's prompt for the entry (options' "prompts" under id.key()), when
// it holds more than blanks.
std::optional<QString> dialog_prompt(const Json& options, const BatchItemId& id);

struct BatchItem {
    BatchItemId id;
    QString name;
    QString field_label;
    QString status_text;
    QString color_tag;
    bool checked = true;
    bool enabled = true;
    // The final prompt as offered or edited; nothing until it is first
    // needed when `build_prompt` can make it.
    std::optional<QString> prompt;
    std::function<QString()> build_prompt;
    // A new prompt by the prompt rules, or nothing to keep the current one.
    std::function<std::optional<QString>()> refresh_prompt;

    bool has_prompt() const { return prompt.has_value() || static_cast<bool>(build_prompt); }
    // The prompt, built now when it has not been yet ("" for none).
    const QString& ensure_prompt();
};

// The records of a document's list as they stood when a batch was asked
// for. While the storyboard's undo snapshot is the document as it stands,
// they are that snapshot's record texts, shared with the history (which
// never changes them), and nothing is copied: a record is made from its text
// the first time it is needed, so opening the selection over 2,000 shots
// makes none, and a run makes those it was given. Otherwise they are a copy
// of the list. The records made are kept; one thread at a time.
class BatchRecords {
public:
    explicit BatchRecords(std::shared_ptr<const Json> copy);
    explicit BatchRecords(const Snapshot& snapshot);

    size_t size() const;
    // The record at `i` as it stood (null outside the list).
    const Json& at(size_t i) const;
    // The list a run reads, sharing nothing with these records: the records
    // at the positions `wanted` as they stood and null at the others (every
    // record, for a copy).
    std::shared_ptr<const Json> list_for(const std::vector<int>& wanted) const;

private:
    std::shared_ptr<const Json> copy_;
    std::vector<RecordText> texts_;
    mutable std::vector<std::unique_ptr<Json>> made_;
};

// A copy of the live record an entry was built from, as it stands now (for
// camera images: its scene), or nothing when it is gone.
using LiveRecordFn = std::function<std::optional<Json>(const BatchItemId& id)>;

// The entries of a batch over `records` (the copy of the document's list),
// in list order. `settings` feed the shot and scene prompt rules. Nothing for
// the audio batch, which does not use the selection.
std::vector<BatchItem> build_batch_items(BatchKind kind, const std::shared_ptr<const Json>& records,
                                         const Json& settings, LiveRecordFn live = {});
// The same over `at_start`, the records as they stood when the batch was
// asked for, with `now` their list as it stands (read during the call only,
// which it is equal to then): the entries are read from `now`, and a prompt
// is built later from `at_start`.
std::vector<BatchItem> build_batch_items(BatchKind kind, const Json& now,
                                         const std::shared_ptr<const BatchRecords>& at_start, const Json& settings,
                                         LiveRecordFn live = {});

// The field of a record that keeps an entry's final prompt ("final_img_prompt",
// "costume_final_prompt" …); "" for videos.
QString prompt_field(BatchKind kind, const BatchItemId& id);

// Whether a scene list holds a camera set-up at all.
bool has_camera_setups(const Json& scenes);

}  // namespace cq
