// The generated pictures of the character and prop pages: a character's
// costume and multi-angle sheets, a prop's reference picture and three-view
// sheet. The pages hand every request to the window, which passes it here:
//  - generate a field's picture through the image dialog, then apply the
//    picture chosen in automatic mode or queue a task the worker completes;
//  - show and store a field's final prompt;
//  - show the automatic-generation history of a field and apply an attempt;
//  - modify a field's picture and reuse an earlier modification, through the
//    generic modification flows with the field's folders and presets.
// The dialogs are modeless: what they answer is written into the record they
// were opened for, found again through its document, row and name, and
// dropped when that record is no longer open. GUI thread only.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

namespace cq {

class ViewHost;

namespace resource_image_flows {

// One of the four picture kinds.
struct PictureKind {
    QString generate_type;     // "costume", "multi_angle", "prop", "three_view"
    QString resource_type;     // "character" or "prop"
    QString field;             // the record key of the picture
    QString final_prompt_key;  // where the prompt used is stored
    QString title;             // of the dialog
    QString preset_aspect;     // empty: the settings' default ("9:16" when unset)
    QString task_aspect;       // empty: the dialog's choice
    QString required_field;    // a picture that must exist first, or empty
    QString required_message;
    QString subfolder;  // of the output pictures
    QString label;      // the file-name suffix and the history label
    QString (*build)(const Json& record) = nullptr;
    QStringList (*references)(const Json& record) = nullptr;
};

// The kind of a generate type; nullptr for any other.
const PictureKind* find_kind(const QString& generate_type);
// The kind a page field stands for: a character's costume or multi-angle
// field (nullptr for its other keys); a prop's three-view field, else its
// reference picture.
const PictureKind* kind_for_field(const QString& resource_type, const QString& key);
// "人物_{name}_{label}" or "物品_{name}_{label}".
QString history_key(const PictureKind& kind, const QString& name);

// The name with \ / : * ? < > | and " replaced by "_", then trimmed.
QString _sanitize_filename(const QString& name);
// "{safe name}_{suffix}_{timestamp}.jpg" in the sub-folder of the data file's
// folder (of "Documents/Framemoor" in the home folder without one); the
// folder is created.
QString resource_image_save_path(const QString& json_path, const QString& name, const QString& suffix,
                                 const QString& subdir);
QString _get_character_image_save_path(ViewHost& host, const QString& name, const QString& suffix,
                                       const QString& subdir);
QString _get_prop_image_save_path(ViewHost& host, const QString& name, const QString& suffix = QStringLiteral("参考图"),
                                  const QString& subdir = QStringLiteral("物品参考图"));

// The window's hand-offs; `resource_type` is "character" or "prop".
void generate_resource_image(ViewHost& host, const QString& resource_type, int row, const QString& generate_type,
                             const Json& item, const QString& current_path, const QString& key);
void show_final_prompt(ViewHost& host, const QString& resource_type, const QString& key);
void show_generation_history(ViewHost& host, const QString& resource_type, const QString& key);
void modify_image(ViewHost& host, const QString& resource_type, const QString& image_path, const QString& key, int row);
void show_modified_image_history(ViewHost& host, const QString& resource_type, const QString& image_path,
                                 const QString& key, int row);

}  // namespace resource_image_flows
}  // namespace cq
