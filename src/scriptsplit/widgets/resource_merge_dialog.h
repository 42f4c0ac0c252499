// "合并资源文件": brings an outside character, prop or scene file into the open
// document of the same kind. Choosing the file merges every record of the
// same name at once (resource_merge.h: only what the current record lacks);
// what is left on either side is listed, and the user may merge a chosen
// pair, give a current record a picture, or append an outside record whole.
//
// The dialog edits the documents it was given in place and writes no file;
// whichever way it ends ("完成", the close button, Escape) it is accepted,
// and the opener saves what `changed_kinds()` names. It keeps positions of
// the listed records together with their names and looks each record up
// again when it acts, so an edit made meanwhile in the window never sends a
// change to the wrong record. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "scriptsplit/resource_merge.h"
#include "scriptsplit/widgets/script_tools.h"
#include "ui/user_prompts.h"

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace cq {

class ResourceMergeToolDialog : public ResourceMergeDialog {
    Q_OBJECT
public:
    ResourceMergeToolDialog(std::vector<MergeKindInput> kind_datas, const QString& default_kind,
                            QWidget* parent = nullptr, MergeImageCallback select_image = {},
                            std::shared_ptr<UserPrompts> prompts = nullptr);

    QStringList changed_kinds() const override { return changed_; }

    QComboBox* kind_combo = nullptr;
    QLabel* current_file_label = nullptr;
    QLabel* external_file_label = nullptr;
    QPushButton* choose_btn = nullptr;
    QLabel* summary_label = nullptr;
    QListWidget* current_list = nullptr;
    QPushButton* pick_image_btn = nullptr;
    QPushButton* merge_btn = nullptr;
    QListWidget* external_list = nullptr;
    QPushButton* append_btn = nullptr;
    QPushButton* finish_btn = nullptr;

    // The four actions of the buttons.
    void choose_external_file();
    void merge_selected();
    void pick_image();
    void append_selected();

    // The kind shown now.
    QString current_kind() const;
    // The outside records of the chosen file (empty before one).
    const Json& external_items() const { return external_items_; }

    // Every ending is a finish: the opener's save and reload always follow.
    void done(int result) override;

private:
    // A listed current record: its position and the name it had then.
    struct CurrentEntry {
        int position = -1;
        QString name;
    };

    void build_ui();
    void on_kind_changed();
    void refresh_lists();
    void mark_changed(const QString& kind);
    const MergeKindInput* input() const;
    const resource_merge::ResourceKind* cfg() const;
    // The record of `entry` in `document` while it is still there under its
    // name; else nullptr, and the caller tells the user.
    Json* current_record(const std::shared_ptr<Json>& document, const resource_merge::ResourceKind& kind,
                         const CurrentEntry& entry);
    QString entry_text(const Json& record, const resource_merge::ResourceKind& kind) const;
    int selected_row(QListWidget* list) const;

    std::vector<MergeKindInput> inputs_;
    MergeImageCallback select_image_;
    std::shared_ptr<UserPrompts> prompts_;
    QStringList changed_;
    Json external_items_ = Json::array();
    std::vector<CurrentEntry> unmatched_current_;
    std::vector<int> unmatched_external_;
};

}  // namespace cq
