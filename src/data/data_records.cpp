/*
 * Describes the workbench's JSON records as key tables and holds the rules for creating, reading,
 * labelling and upgrading them. The tables are function-local statics, built on first call and
 * constant afterwards; SCENE_FIELDS() calls SCENE_SPECIAL_VIEWS() while building, so the views
 * exist in time whichever is asked for first. The other functions work on the Json they are given.
 * Older storyboards need normalize_storyboard_aliases() before anything else reads them, because
 * the tables and label functions know only the current key names.
 */
#include "data/data_records.h"

#include "data/path_utils.h"

#include <algorithm>
#include <deque>
#include <initializer_list>

namespace cq {
namespace {

constexpr FieldType T = FieldType::Text;
constexpr FieldType P = FieldType::Path;
constexpr FieldType L = FieldType::List;

// The key pointer is stored as it is, without copying the text, so it must stay valid as long as
// the table: pass a string literal or a pointer from keep().
RecordField field(const char* key, FieldType type, bool has_default = true)
{
    return RecordField{key, type, has_default};
}

// Keys built at run time (the special views of a scene) need storage that
// outlives the table.
const char* keep(const QString& key)
{
    // A deque leaves its existing elements in place on push_back, so pointers handed out earlier
    // stay valid; a vector could move the strings and leave dangling keys in the table. The deque
    // is never deleted, so the keys also outlast static destruction.
    static auto* names = new std::deque<std::string>();  // filled once, under the table's static init
    names->push_back(key.toStdString());
    return names->back().c_str();
}

// Goes by the presence of the key alone: a value that is already there stays, even null or one of
// another type.
void add_missing_lists(Json& record, std::initializer_list<const char*> keys)
{
    if (!record.is_object())
        return;
    for (const char* key : keys) {
        if (!record.contains(key))
            record[key] = Json::array();
    }
}

// Empty text counts as missing, so a record whose key holds "" shows the fallback too: a shot at
// index 0 with an empty `storyboard` is labelled 分镜1.
QString text_or(const Json& record, const char* key, const QString& fallback)
{
    const QString v = json_str(record, key);
    return v.isEmpty() ? fallback : v;
}

// Moves `from` to `to` when `to` is absent; the moved key goes to the end, as
// a fresh key of the record.
void move_key(Json& record, const char* from, const char* to)
{
    // With both keys present nothing happens: the value under `to` wins and the old key stays in
    // the record.
    if (!record.contains(from) || record.contains(to))
        return;
    // The value is taken out before the old key is erased, since erasing would destroy it.
    Json value = std::move(record[from]);
    record.erase(from);
    record[to] = std::move(value);
}

// Plain-string items are passed over, as is a list that is missing or not an array. An item that
// already has `name_key` keeps its `name` as well, by move_key()'s rule.
void rename_item_names(Json& shot, const char* list_key, const char* name_key)
{
    auto it = shot.find(list_key);
    if (it == shot.end() || !it->is_array())
        return;
    for (Json& item : *it) {
        if (item.is_object())
            move_key(item, "name", name_key);
    }
}

}  // namespace

// --- key tables ----------------------------------------------------------------

const std::vector<RecordField>& SHOT_FIELDS()
{
    static const std::vector<RecordField> table = {
        field("storyboard", T),
        field("org_story_part", T),
        field("img_prompt", T),
        field("video_prompt", T),
        field("img_role_list", L),
        field("video_role_list", L),
        field("img_prop_list", L),
        field("video_prop_list", L),
        field("sound_list", L),
        field("ve_speech_list", L),
        field("speaker", T),
        field("speech", T),
        field("speech_en", T),
        field("speech_audio_path", P),
        field("speech_en_audio_path", P),
        field("scene_name", T),
        field("in_out", T),
        field("scene_image_path", P),
        field("shot_type", T),
        field("camera_moves", T),
        field("Period_style", T),
        field("season", T),
        field("weather", T),
        field("time_period", T),
        field("img_file_path", P),
        field("ch_video_file_path", P),
        field("en_video_file_path", P),
        field("video_file_path", P),
        field("video_path", P),
        field("tail_frame_ref_path", P),
        field("other_reference_images", L),
        field("final_img_prompt", T),
        field("video_prompt_text_ch", T),
        field("color_tag", T, false),
        field("duration", FieldType::Number, false),
        field("id", FieldType::Any, false),
    };
    return table;
}

const std::vector<RecordField>& SCENE_FIELDS()
{
    // The lambda runs once: 6 fixed rows, 5 views with 3 keys each, then 7 more, 28 in all.
    // Looping over the views three times keeps the keys grouped by kind: image paths first, then
    // custom prompts, then custom references.
    static const std::vector<RecordField> table = [] {
        std::vector<RecordField> t = {
            field("scene_name", T),        field("era", T),
            field("design_style", T),      field("color_palette", T),
            field("whole_view_prompt", T), field("whole_view_img_file_path", P),
        };
        for (const SceneView& v : SCENE_SPECIAL_VIEWS())
            t.push_back(field(keep(multi_view_img_key(QLatin1String(v.key))), P));
        for (const SceneView& v : SCENE_SPECIAL_VIEWS())
            t.push_back(field(keep(multi_view_prompt_custom_key(QLatin1String(v.key))), T, false));
        for (const SceneView& v : SCENE_SPECIAL_VIEWS())
            t.push_back(field(keep(multi_view_custom_refs_key(QLatin1String(v.key))), L, false));
        const RecordField rest[] = {
            field("whole_view_final_prompt_custom", T, false),
            field("whole_view_custom_refs", L, false),
            field("final_whole_view_prompt", T),
            field("images", L),
            field("other_reference_images", L),
            field("camera_setups", L),
            field("color_tag", T, false),
        };
        t.insert(t.end(), std::begin(rest), std::end(rest));
        return t;
    }();
    return table;
}

const std::vector<RecordField>& CAMERA_SETUP_FIELDS()
{
    static const std::vector<RecordField> table = {
        field("shot_id", T),
        field("shot_type", T),
        field("camera_angle", T),
        field("camera_position", T),
        field("camera_direction", T),
        field("applicable_to", L),
        field("prompt", T),
        field("img_file_path", P),
        field("images", L),
        field("other_reference_images", L),
        field("final_camera_prompt", T),
        field("final_camera_prompt_custom", T, false),
        field("custom_refs", L, false),
        field("color_tag", T, false),
        field("img_finnal_prompt", T, false),
    };
    return table;
}

const std::vector<RecordField>& CHARACTER_FIELDS()
{
    static const std::vector<RecordField> table = {
        field("name", T),
        field("image_prompt", T),
        field("background", T),
        field("personality", T),
        field("voice_characteristics", T),
        field("voice_label_ch", T),
        field("voice_label_en", T),
        field("costume_image_file_path", P),
        field("img_file_path", P),
        field("other_reference_images", L),
        field("costume_final_prompt", T),
        field("multi_angle_final_prompt", T),
        field("color_tag", T, false),
    };
    return table;
}

const std::vector<RecordField>& PROP_FIELDS()
{
    // `img_finnal_prompt` has a default here but none in CAMERA_SETUP_FIELDS(), so for the same
    // key field_default() gives "" with this table's row and null with the other's.
    static const std::vector<RecordField> table = {
        field("prop_name", T),
        field("usage", T),
        field("design", T),
        field("color", T),
        field("prompt", T),
        field("img_finnal_prompt", T),
        field("screenplay_appearances", L),
        field("img_file_path", P),
        field("three_view_img_file_path", P),
        field("other_reference_images", L),
        field("final_prompt", T),
        field("three_view_final_prompt", T),
        field("color_tag", T, false),
        field("description", T, false),
    };
    return table;
}

const RecordField* find_field(const std::vector<RecordField>& table, const QString& key)
{
    const std::string k = key.toStdString();
    for (const RecordField& f : table) {
        if (k == f.key)
            return &f;
    }
    return nullptr;
}

// Returning nullptr makes a JSON null, not a null pointer. `has_default` is tested before the
// type, so a list row such as `custom_refs` gives null, while `images` gives [].
Json field_default(const RecordField& f)
{
    if (!f.has_default)
        return nullptr;
    switch (f.type) {
    case FieldType::Text:
    case FieldType::Path:
        return "";
    case FieldType::List:
        return Json::array();
    default:
        return nullptr;
    }
}

// --- special scene views -----------------------------------------------------------

const std::vector<SceneView>& SCENE_SPECIAL_VIEWS()
{
    static const std::vector<SceneView> table = {
        {"se_45_overlook", QStringLiteral("东南角45°俯视立体图")},
        {"nw_45_overlook", QStringLiteral("西北角45°俯视立体图")},
        {"top_down", QStringLiteral("正上方垂直俯视图")},
        {"edge_quad", QStringLiteral("四边缘四宫格图")},
        {"center_quad", QStringLiteral("中心四宫格图")},
    };
    return table;
}

const SceneView* find_scene_view(const QString& key)
{
    for (const SceneView& v : SCENE_SPECIAL_VIEWS()) {
        if (key == QLatin1String(v.key))
            return &v;
    }
    return nullptr;
}

QString multi_view_img_key(const QString& view)
{
    return QStringLiteral("multi_view_%1_img_file_path").arg(view);
}

QString multi_view_prompt_custom_key(const QString& view)
{
    return QStringLiteral("multi_view_%1_final_prompt_custom").arg(view);
}

QString multi_view_custom_refs_key(const QString& view)
{
    return QStringLiteral("multi_view_%1_custom_refs").arg(view);
}

// --- colour marks ---------------------------------------------------------------------

const QStringList& COLOR_TAGS()
{
    static const QStringList tags = {QStringLiteral("red"), QStringLiteral("yellow"), QStringLiteral("green"),
                                     QStringLiteral("blue"), QStringLiteral("gray")};
    return tags;
}

QString color_tag(const Json& record)
{
    const QString tag = json_str(record, "color_tag");
    return COLOR_TAGS().contains(tag) ? tag : QString();
}

bool set_color_tag(Json& record, const QString& tag)
{
    if (!record.is_object())
        return false;
    // The empty tag is handled before the list check, which would refuse it because COLOR_TAGS()
    // has no empty entry. Clearing succeeds even when the record had no mark.
    if (tag.isEmpty()) {
        record.erase("color_tag");
        return true;
    }
    if (!COLOR_TAGS().contains(tag))
        return false;
    record["color_tag"] = tag.toStdString();
    return true;
}

// --- new records ----------------------------------------------------------------------

Json new_shot()
{
    Json shot = Json::object();
    shot["storyboard"] = "";
    shot["scene_name"] = "";
    shot["img_prompt"] = "";
    shot["video_prompt"] = "";
    shot["ve_speech_list"] = Json::array();
    return shot;
}

Json new_scene(int scene_index)
{
    Json scene = Json::object();
    scene["scene_name"] = QStringLiteral("场景%1").arg(scene_index + 1).toStdString();
    for (const char* key : {"era", "design_style", "color_palette", "whole_view_prompt", "whole_view_img_file_path"})
        scene[key] = "";
    scene["images"] = Json::array();
    scene["camera_setups"] = Json::array();
    return scene;
}

// Counts in letters without a zero digit: each round takes one off n before dividing, so Z is
// followed by AA. For scene 1 and set-up 26, n starts at 27: 26 % 26 gives A, n becomes 26 / 26 =
// 1 and gives another A, then n is 0 and the id is "S2-AA". A negative set-up position is raised
// to 0 and gives A.
QString camera_setup_id(int scene_index, int setup_index)
{
    QString letters;
    for (int n = std::max(setup_index, 0) + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar('A' + (n - 1) % 26));
    return QStringLiteral("S%1-%2").arg(scene_index + 1).arg(letters);
}

Json new_camera_setup(int scene_index, int setup_index)
{
    Json setup = Json::object();
    setup["shot_id"] = camera_setup_id(scene_index, setup_index).toStdString();
    for (const char* key : {"shot_type", "camera_angle", "camera_position", "camera_direction"})
        setup[key] = "";
    setup["applicable_to"] = Json::array();
    setup["prompt"] = "";
    setup["img_file_path"] = "";
    setup["images"] = Json::array();
    return setup;
}

Json new_character()
{
    // The inner braces are one key and value pair, which the JSON library turns into an object,
    // not an array. The other keys of CHARACTER_FIELDS() stay absent.
    return Json{{"name", "新人物"}};
}

Json new_prop()
{
    return Json{{"prop_name", "新物品"}};
}

Json new_dialogue_line()
{
    Json line = Json::object();
    line["speaker"] = "";
    // This must be a value of DIALOGUE_EMOTIONS for emotion_name() to find its Chinese name.
    line["emotion"] = "fluent";
    line["ch_speech"] = "";
    line["en_speech"] = "";
    return line;
}

void add_shot_panel_lists(Json& shot)
{
    add_missing_lists(shot, {"other_reference_images", "ve_speech_list"});
}

void add_scene_panel_lists(Json& scene)
{
    add_missing_lists(scene, {"images", "other_reference_images"});
}

void add_camera_setup_panel_lists(Json& setup)
{
    add_missing_lists(setup, {"images", "other_reference_images"});
}

// --- shown names -------------------------------------------------------------------------

QString shot_label(const Json& shot, int index)
{
    return text_or(shot, "storyboard", QStringLiteral("分镜%1").arg(index + 1));
}

QString scene_label(const Json& scene, int index)
{
    return text_or(scene, "scene_name", QStringLiteral("场景%1").arg(index + 1));
}

QString character_label(const Json& character)
{
    return text_or(character, "name", QStringLiteral("未命名"));
}

QString prop_label(const Json& prop)
{
    return text_or(prop, "prop_name", QStringLiteral("未命名"));
}

// --- reference images ----------------------------------------------------------------------

QString reference_image_path(const Json& item)
{
    if (item.is_string())
        return qs(item.get<std::string>());
    return json_str(item, "filepath");
}

QString reference_image_name(const Json& item)
{
    if (item.is_string())
        return file_stem(qs(item.get<std::string>()));
    return json_str(item, "img_name");
}

// An object comes back as a copy, even without `img_name` or `filepath`. A plain path gets its
// name from file_stem(), which reference_image_name() uses too, so the shown name stays the same
// after the conversion.
Json reference_image_object(const Json& item)
{
    if (item.is_object())
        return item;
    return new_reference_image(reference_image_path(item));
}

Json new_reference_image(const QString& path)
{
    Json item = Json::object();
    item["img_name"] = file_stem(path).toStdString();
    item["filepath"] = path.toStdString();
    return item;
}

// --- shot rules -----------------------------------------------------------------------------

int shot_fallback_duration(const Json& shot)
{
    const Json* d = json_find(shot, "duration");
    // Missing, null and "" all count as no duration. The is_string() test must come first, because
    // get_ref() throws on a value of another type.
    if (!d || d->is_null() || (d->is_string() && d->get_ref<const std::string&>().empty()))
        return 6;
    // The limit is included: 6 gives 6, 6.5 gives 10, and 0 or less gives 6. Non-empty text ends
    // at 10, "5" included, as it is not a JSON number.
    if (d->is_number() && d->get<double>() <= 6.0)
        return 6;
    return 10;
}

Json parse_applicable_to(const QString& text)
{
    // For "S1, ,S2," the parts are "S1", " ", "S2" and "", and the list becomes ["S1","S2"]. Empty
    // text gives an empty list, and repeated items are kept.
    Json list = Json::array();
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString item = trim_unicode(part);
        if (!item.isEmpty())
            list.push_back(item.toStdString());
    }
    return list;
}

// --- load-time aliases ---------------------------------------------------------------------

void normalize_shot_aliases(Json& shot)
{
    if (!shot.is_object())
        return;
    // The lists are renamed before their items, because rename_item_names() is called below with
    // the new list keys only. Where the old and the new list both exist, the old one stays as it
    // is, items included.
    move_key(shot, "role_list", "img_role_list");
    move_key(shot, "prop_list", "img_prop_list");
    move_key(shot, "role_list_video", "video_role_list");
    move_key(shot, "prop_list_video", "video_prop_list");
    // Unlike the lists, a leftover `Storyboard` is deleted when `storyboard` exists, even if the
    // latter is empty, so a single key for the shot id remains.
    if (shot.contains("Storyboard")) {
        if (shot.contains("storyboard"))
            shot.erase("Storyboard");
        else
            move_key(shot, "Storyboard", "storyboard");
    }
    rename_item_names(shot, "img_role_list", "role_name");
    rename_item_names(shot, "video_role_list", "role_name");
    rename_item_names(shot, "img_prop_list", "prop_name");
    rename_item_names(shot, "video_prop_list", "prop_name");
}

void normalize_storyboard_aliases(Json& document)
{
    if (!document.is_object())
        return;
    auto it = document.find("shots");
    if (it == document.end() || !it->is_array())
        return;
    // Entries that are not objects are skipped inside the call. A second pass over the same
    // document changes nothing more.
    for (Json& shot : *it)
        normalize_shot_aliases(shot);
}

}  // namespace cq
